#include "Platform/Linux/Services/FileManagerEntriesKeeper.h"

#include <sys/stat.h>

namespace cc::platform::linux_backend {

namespace {

// A stat of two files every few seconds costs nothing, and the key is back long before the
// next Thunar start; each look is a wake-up of an idle app, though: every 10 s while Thunar's
// folder is there, every minute while it is not (no Thunar has run). (A file-system watch of
// the folder would wake the app for every file Thunar writes there too.)
constexpr int lookEveryMs = 10'000;
constexpr int lookForFolderEveryMs = 60'000;

// Each file Thunar writes back whole, as a temporary renamed into place: its inode, size and
// modification time.
std::string lookOf(const std::filesystem::path& folder)
{
    std::string look;
    for (const char* name : {"accels.scm", "uca.xml"}) {
        struct stat info {};
        if (::stat((folder / name).c_str(), &info) == 0) {
            look += std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":"
                + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        }
        look += ";";
    }
    return look;
}

} // namespace

FileManagerEntriesKeeper::FileManagerEntriesKeeper(std::filesystem::path folder, std::function<void()> install)
    : folder_(std::move(folder)), install_(std::move(install)), seen_(lookOf(folder_))
{
    // Coarse: it may fall together with the app's other wake-ups.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(pace());
}

int FileManagerEntriesKeeper::pace() const
{
    struct stat info {};
    return ::stat(folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? lookEveryMs : lookForFolderEveryMs;
}

void FileManagerEntriesKeeper::look()
{
    if (const int interval = pace(); interval != timer_.interval()) {
        timer_.setInterval(interval);
    }
    const std::string now = lookOf(folder_);
    if (now == seen_) {
        return;
    }
    install_();
    seen_ = lookOf(folder_); // our own write included
}

} // namespace cc::platform::linux_backend
