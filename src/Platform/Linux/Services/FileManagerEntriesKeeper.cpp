#include "Platform/Linux/Services/FileManagerEntriesKeeper.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

// The folder is looked for once a minute while no Thunar has made it, and looked at every 10 s
// where it cannot be watched (the user's inotify limits reached): the key is back long before
// the next Thunar start either way. Each look is a wake-up of an idle app.
constexpr int lookForFolderEveryMs = 60'000;
constexpr int lookEveryMs = 10'000;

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

bool isFolder(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

FileManagerEntriesKeeper::FileManagerEntriesKeeper(std::filesystem::path folder, std::function<void()> install)
    : folder_(std::move(folder)), install_(std::move(install)), seen_(lookOf(folder_))
{
    // Coarse: it may fall together with the app's other wake-ups.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    if (!watch()) {
        timer_.start(isFolder(folder_) ? lookEveryMs : lookForFolderEveryMs);
    }
}

FileManagerEntriesKeeper::~FileManagerEntriesKeeper() = default;

bool FileManagerEntriesKeeper::watch()
{
    if (!isFolder(folder_)) {
        return false;
    }
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd
        || ::inotify_add_watch(fd.get(), folder_.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF
                                   | IN_MOVE_SELF | IN_ONLYDIR)
            < 0) {
        return false;
    }
    inotify_ = std::move(fd);
    notifier_ = std::make_unique<QSocketNotifier>(inotify_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    timer_.stop();
    return true;
}

void FileManagerEntriesKeeper::unwatch()
{
    notifier_.reset();
    inotify_.reset();
}

void FileManagerEntriesKeeper::readEvents()
{
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool folderGone = false;
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                folderGone = true;
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    if (folderGone) {
        unwatch();
        if (!watch()) {
            timer_.start(lookForFolderEveryMs);
        }
    }
    look();
}

void FileManagerEntriesKeeper::look()
{
    if (!watching() && watch()) {
        // The folder has come (a first Thunar start): from now on it is watched.
    } else if (!watching()) {
        const int interval = isFolder(folder_) ? lookEveryMs : lookForFolderEveryMs;
        if (interval != timer_.interval()) {
            timer_.setInterval(interval);
        }
    }
    const std::string now = lookOf(folder_);
    if (now == seen_) {
        return;
    }
    install_();
    seen_ = lookOf(folder_); // our own write included
}

} // namespace cc::platform::linux_backend
