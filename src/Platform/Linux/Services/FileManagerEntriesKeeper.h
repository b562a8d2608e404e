#pragma once

#include "Platform/Portable/UniqueFd.h"

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace cc::platform::linux_backend {

// Keeps the file-manager entries while the app runs. Thunar writes its accelerator map back
// whole, from the copy it read when it started, whenever that map changes (a window opened, the
// custom actions reloaded): a Thunar that was running before the app drops the app's new key
// line that way, before it ever read it. Thunar's folder is watched (inotify: the app wakes only
// when something is written there), and each change of its two files runs the installation
// again, which tells such a rewrite from the user's removal and puts the key back for the next
// Thunar start to read. While the folder is not there (no Thunar has run) it is looked for once
// a minute; where it cannot be watched, it is looked at every 10 seconds instead.
class FileManagerEntriesKeeper : public QObject {
public:
    // `install` runs the installation; `folder` is the one to keep (it may come later).
    FileManagerEntriesKeeper(std::filesystem::path folder, std::function<void()> install);
    ~FileManagerEntriesKeeper() override;

    // Whether the folder is watched now (rather than looked for or at on the timer).
    bool watching() const { return notifier_ != nullptr; }

private:
    void look();
    // Watches the folder when it is there; false when it is not, or cannot be watched.
    bool watch();
    void unwatch();
    void readEvents();

    std::filesystem::path folder_;
    std::function<void()> install_;
    std::string seen_; // what the folder's files looked like last time
    QTimer timer_;
    UniqueFd inotify_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace cc::platform::linux_backend
