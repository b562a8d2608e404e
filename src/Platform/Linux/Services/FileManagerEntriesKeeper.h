#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>

namespace cc::platform::linux_backend {

// Keeps the file-manager entries while the app runs. Thunar writes its accelerator map back
// whole, from the copy it read when it started, whenever that map changes (a window opened, the
// custom actions reloaded): a Thunar that was running before the app drops the app's new key
// line that way, before it ever read it. The folder is watched, and each change there runs the
// installation again, which tells such a rewrite from the user's removal and puts the key back
// for the next Thunar start to read.
class FileManagerEntriesKeeper : public QObject {
public:
    // `install` runs the installation; `folder` is the one to watch (it may come later).
    FileManagerEntriesKeeper(std::filesystem::path folder, std::function<void()> install);

private:
    void watch();

    std::filesystem::path folder_;
    std::function<void()> install_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    QTimer retry_;
};

} // namespace cc::platform::linux_backend
