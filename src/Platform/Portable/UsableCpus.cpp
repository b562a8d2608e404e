#include "Platform/Portable/UsableCpus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace cc::platform {

namespace {

std::optional<std::string> readSmallFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<long long> number(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Where the cgroup v2 tree is mounted, from /proc/self/mountinfo; absent when it is not.
std::optional<std::string> cgroup2MountPoint()
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // "36 25 0:31 / /sys/fs/cgroup rw,... - cgroup2 cgroup2 rw,..."
        const auto separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) {
            continue;
        }
        std::istringstream fields(line.substr(0, separator));
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint) {
            return mountPoint; // mount points with spaces come escaped (\040); ours never have them
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<unsigned> cpusOfQuota(std::string_view cpuMax)
{
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
        cpuMax.remove_suffix(1);
    }
    const auto space = cpuMax.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto quota = number(cpuMax.substr(0, space));
    const auto period = number(cpuMax.substr(space + 1));
    if (!quota || !period || *quota <= 0 || *period <= 0) {
        return std::nullopt; // "max", or not a quota
    }
    return static_cast<unsigned>(std::max<long long>(1, (*quota + *period - 1) / *period));
}

std::optional<unsigned> cgroupCpuQuota(const std::string& cgroupRoot, std::string_view procSelfCgroup)
{
    // The unified hierarchy's line is "0::/path".
    std::string path;
    bool found = false;
    std::istringstream lines{std::string(procSelfCgroup)};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
            found = true;
        }
    }
    if (!found || path.empty() || path.front() != '/' || path.find("/..") != std::string::npos) {
        return std::nullopt;
    }
    std::optional<unsigned> tightest;
    for (;;) {
        if (const auto text = readSmallFile(cgroupRoot + (path == "/" ? "" : path) + "/cpu.max")) {
            if (const auto cpus = cpusOfQuota(*text)) {
                tightest = tightest ? std::min(*tightest, *cpus) : *cpus;
            }
        }
        if (path == "/") {
            return tightest;
        }
        const auto slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

std::optional<unsigned> affinityCpuCount()
{
#if defined(__linux__)
    // Large enough for machines with more CPUs than a cpu_set_t holds.
    for (std::size_t cpus = 1024; cpus <= 65536; cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (read) {
            return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        }
        if (errno != EINVAL) {
            return std::nullopt;
        }
    }
#endif
    return std::nullopt;
}

unsigned usableCpuCount()
{
    unsigned cpus = affinityCpuCount().value_or(std::max(1U, std::thread::hardware_concurrency()));
    if (const auto root = cgroup2MountPoint()) {
        if (const auto self = readSmallFile("/proc/self/cgroup")) {
            if (const auto quota = cgroupCpuQuota(*root, *self)) {
                cpus = std::min(cpus, *quota);
            }
        }
    }
    return std::max(1U, cpus);
}

} // namespace cc::platform
