#include "e2e/AppProcess.h"

#include "Support/QtEventLoop.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace cc::e2e {

namespace {

// The first of the process's inotify watches whose line of /proc/PID/fdinfo `matches`, named by
// its descriptor and watch number.
template <typename Matches>
std::optional<std::string> inotifyWatchWhere(const QProcess& process, Matches matches)
{
    std::error_code error;
    const auto fdinfo = std::filesystem::path("/proc") / std::to_string(process.processId()) / "fdinfo";
    for (const auto& entry : std::filesystem::directory_iterator(fdinfo, error)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("inotify wd:", 0) == 0 && matches(line)) {
                return entry.path().filename().string() + " " + line.substr(0, line.find(' ', 8));
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> inotifyWatchOn(const QProcess& process, const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    std::ostringstream inode;
    inode << " ino:" << std::hex << info.st_ino << ' ';
    return inotifyWatchWhere(process,
                             [&inode](const std::string& line) { return line.find(inode.str()) != std::string::npos; });
}

} // namespace cc::e2e

namespace cc::e2e {

bool waitUntilWatching(const QProcess& process, const std::filesystem::path& folder, std::chrono::milliseconds timeout)
{
    return testsupport::waitUntil([&] { return inotifyWatchOn(process, folder).has_value(); }, timeout);
}

} // namespace cc::e2e
