#include "e2e/AppProcess.h"

#include "Support/QtEventLoop.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace cc::e2e {

bool hasInotifyWatch(const QProcess& process)
{
    std::error_code error;
    const auto fdinfo = std::filesystem::path("/proc") / std::to_string(process.processId()) / "fdinfo";
    for (const auto& entry : std::filesystem::directory_iterator(fdinfo, error)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("inotify wd:", 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

bool waitUntilWatching(const QProcess& process, std::chrono::milliseconds timeout)
{
    return testsupport::waitUntil([&process] { return hasInotifyWatch(process); }, timeout);
}

} // namespace cc::e2e
