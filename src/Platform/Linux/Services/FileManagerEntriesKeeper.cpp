#include "Platform/Linux/Services/FileManagerEntriesKeeper.h"

#include <system_error>

namespace cc::platform::linux_backend {

namespace {

// A file manager writes a file as a temporary renamed into place, and sometimes two at once:
// the installation runs once things have settled.
constexpr int settleMs = 500;
// A folder that is not there yet (no Thunar has run) is looked for again this often.
constexpr int retryMs = 60'000;

} // namespace

FileManagerEntriesKeeper::FileManagerEntriesKeeper(std::filesystem::path folder, std::function<void()> install)
    : folder_(std::move(folder)), install_(std::move(install))
{
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { install_(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    retry_.setInterval(retryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { watch(); });
    watch();
}

void FileManagerEntriesKeeper::watch()
{
    std::error_code error;
    if (std::filesystem::is_directory(folder_, error) && watcher_.addPath(QString::fromStdString(folder_.string()))) {
        retry_.stop();
        settle_.start(); // what changed while nothing watched
    } else if (!retry_.isActive()) {
        retry_.start();
    }
}

} // namespace cc::platform::linux_backend
