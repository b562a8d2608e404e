#include "e2e/AppProcess.h"

#include "Support/QtEventLoop.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace cc::e2e {

namespace {

// Whether one of the process's inotify watches has a line of /proc/PID/fdinfo that `matches`.
template <typename Matches>
bool hasInotifyWatchWhere(const QProcess& process, Matches matches)
{
    std::error_code error;
    const auto fdinfo = std::filesystem::path("/proc") / std::to_string(process.processId()) / "fdinfo";
    for (const auto& entry : std::filesystem::directory_iterator(fdinfo, error)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("inotify wd:", 0) == 0 && matches(line)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool hasInotifyWatch(const QProcess& process)
{
    return hasInotifyWatchWhere(process, [](const std::string&) { return true; });
}

bool hasInotifyWatchOn(const QProcess& process, const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return false;
    }
    std::ostringstream inode;
    inode << " ino:" << std::hex << info.st_ino << ' ';
    return hasInotifyWatchWhere(process,
                                [&inode](const std::string& line) { return line.find(inode.str()) != std::string::npos; });
}

bool waitUntilWatching(const QProcess& process, std::chrono::milliseconds timeout)
{
    return testsupport::waitUntil([&process] { return hasInotifyWatch(process); }, timeout);
}

} // namespace cc::e2e

namespace cc::e2e {

bool waitUntilWatching(const QProcess& process, const std::filesystem::path& folder, std::chrono::milliseconds timeout)
{
    return testsupport::waitUntil([&] { return hasInotifyWatchOn(process, folder); }, timeout);
}

} // namespace cc::e2e
