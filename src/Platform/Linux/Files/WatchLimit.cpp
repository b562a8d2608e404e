#include "Platform/Linux/Files/WatchLimit.h"

#include <algorithm>
#include <fstream>

namespace cc::platform::linux_backend {

namespace {

// A common choice of distributions that raise the limit for big trees.
constexpr std::size_t generousLimit = 524'288;

} // namespace

std::optional<std::size_t> currentWatchLimit()
{
    std::ifstream file("/proc/sys/fs/inotify/max_user_watches");
    std::size_t limit = 0;
    if (!(file >> limit)) {
        return std::nullopt;
    }
    return limit;
}

std::size_t suggestedWatchLimit(std::optional<std::size_t> currentLimit, std::size_t unwatchedFolders)
{
    const std::size_t current = currentLimit.value_or(0);
    return std::max({generousLimit, current * 2, current + unwatchedFolders * 2});
}

std::string watchLimitRemedy(std::size_t limit)
{
    const std::string setting = "fs.inotify.max_user_watches=" + std::to_string(limit);
    return "To watch them live, raise the system's limit on watched folders: sudo sysctl " + setting
        + " — to keep it after a restart, add the line " + setting + " to a file in /etc/sysctl.d/, for example: echo "
        + setting + " | sudo tee /etc/sysctl.d/90-corvena-connect.conf";
}

} // namespace cc::platform::linux_backend
