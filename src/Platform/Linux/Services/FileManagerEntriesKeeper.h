#pragma once

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

namespace cc::platform::linux_backend {

// Keeps the file-manager entries while the app runs. Thunar writes its accelerator map back
// whole, from the copy it read when it started, whenever that map changes (a window opened, the
// custom actions reloaded): a Thunar that was running before the app drops the app's new key
// line that way, before it ever read it. The folder is looked at every 10 seconds, and each
// change there runs the installation again, which tells such a rewrite from the user's removal
// and puts the key back for the next Thunar start to read.
class FileManagerEntriesKeeper : public QObject {
public:
    // `install` runs the installation; `folder` is the one to look at (it may come later).
    FileManagerEntriesKeeper(std::filesystem::path folder, std::function<void()> install);

private:
    void look();
    // How long until the next look.
    int pace() const;

    std::filesystem::path folder_;
    std::function<void()> install_;
    std::string seen_; // what the folder's files looked like last time
    QTimer timer_;
};

} // namespace cc::platform::linux_backend
