#include "Platform/Linux/Processes/ProcApplicationList.h"

#include "Platform/Linux/Processes/ProcParsing.h"
#include "Platform/Portable/RegularFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

// Reads at most `limit` bytes of a regular file; absent when it cannot be opened or read, or
// is none. Desktop entries lie in the home, where a pipe in place of one must not stop the scan.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit)
{
    return readRegularFile(path, limit, LargerFile::cut);
}

// Reads the file at `path` below the folder `dirFd` into `buffer`; its text, absent when it
// cannot be read or does not fit. For the small files of /proc read for every process at every
// scan: into a buffer the caller keeps, so a scan of a thousand processes allocates nothing for
// them, which `readRegularFile` (a string per file, and an fstat) would.
template <std::size_t Capacity>
std::optional<std::string_view> readSmallFileAt(int dirFd, const char* path, std::array<char, Capacity>& buffer)
{
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::size_t size = 0;
    bool failed = false;
    while (size < buffer.size()) {
        const ssize_t count = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (count > 0) {
            size += static_cast<std::size_t>(count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    if (failed || size == buffer.size()) {
        return std::nullopt;
    }
    return std::string_view(buffer.data(), size);
}

std::optional<std::int32_t> parsePid(const char* name)
{
    std::int32_t pid = 0;
    const char* end = name + std::char_traits<char>::length(name);
    const auto parsed = std::from_chars(name, end, pid);
    if (parsed.ec != std::errc() || parsed.ptr != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// Whether the link at `path` points somewhere. It points nowhere for a kernel thread and for
// a process whose memory is gone; one that may not be read counts as pointing somewhere.
bool linkResolves(const char* path)
{
    std::array<char, 16> buffer{};
    return ::readlink(path, buffer.data(), buffer.size()) >= 0 || errno == EACCES || errno == EPERM;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::vector<std::string> split(const std::string& list, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(separator, start), list.size());
        if (end > start) {
            parts.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

std::optional<ProcStat> readProcStat(std::int32_t pid)
{
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    return text ? parseProcStat(*text) : std::nullopt;
}

std::vector<std::string> desktopEntryFolders()
{
    std::vector<std::string> folders;
    const auto home = environment("HOME");
    auto dataHome = environment("XDG_DATA_HOME");
    if (dataHome.empty() && !home.empty()) {
        dataHome = home + "/.local/share";
    }
    if (!dataHome.empty()) {
        folders.push_back(dataHome + "/applications");
        folders.push_back(dataHome + "/flatpak/exports/share/applications");
    }
    auto dataDirs = environment("XDG_DATA_DIRS");
    if (dataDirs.empty()) {
        dataDirs = "/usr/local/share:/usr/share";
    }
    for (const auto& dir : split(dataDirs, ':')) {
        folders.push_back(dir + "/applications");
    }
    folders.push_back("/var/lib/flatpak/exports/share/applications");
    std::vector<std::string> unique;
    for (auto& folder : folders) {
        if (std::find(unique.begin(), unique.end(), folder) == unique.end()) {
            unique.push_back(std::move(folder));
        }
    }
    return unique;
}

std::string messagesLocale()
{
    for (const auto* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = environment(name); !value.empty()) {
            return value;
        }
    }
    return {};
}

ProcApplicationList::ProcApplicationList()
    : ProcApplicationList("/proc", ::getuid(), desktopEntryFolders(), messagesLocale())
{
}

ProcApplicationList::ProcApplicationList(std::string procRoot, uid_t user, std::vector<std::string> desktopFolders,
                                         std::string locale)
    : procRoot_(std::move(procRoot))
    , user_(user)
    , desktopFolders_(std::move(desktopFolders))
    , locales_(localeCandidates(locale))
    , ticksPerSecond_(::sysconf(_SC_CLK_TCK))
{
    if (const auto stat = readSmallFile(procRoot_ + "/stat", 1 << 16)) {
        bootTime_ = bootTime(*stat);
    }
}

std::vector<ProcessRecord> ProcApplicationList::scan()
{
    std::vector<ProcessRecord> records;
    DIR* proc = ::opendir(procRoot_.c_str());
    if (proc == nullptr) {
        return records;
    }
    const int procFd = ::dirfd(proc);
    std::unordered_map<std::int32_t, Remembered> seen;
    seen.reserve(remembered_.size() + 16);
    std::array<char, 4096> statBuffer{};
    // Clock ticks since boot, as the start times count them.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto nowTicks =
        static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(std::max(ticksPerSecond_, 0L))
        + static_cast<std::uint64_t>(now.tv_nsec) * static_cast<std::uint64_t>(std::max(ticksPerSecond_, 0L))
            / 1000000000U;
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = parsePid(entry->d_name);
        if (!pid) {
            continue;
        }
        struct stat info {};
        if (::fstatat(procFd, entry->d_name, &info, 0) != 0 || info.st_uid != user_) {
            continue;
        }
        Remembered remembered;
        std::optional<ProcStat> stat;
        const auto known = remembered_.find(*pid);
        const bool sameProcess = known != remembered_.end() && known->second.inode == entry->d_ino;
        // A process read only in part is read again.
        const bool settled = sameProcess && known->second.complete;
        if (!settled || rereadsStat(*pid, known->second, nowTicks)) {
            std::array<char, 32> statPath{};
            std::snprintf(statPath.data(), statPath.size(), "%s/stat", entry->d_name);
            const auto statText = readSmallFileAt(procFd, statPath.data(), statBuffer);
            stat = statText ? parseProcStat(*statText) : std::nullopt;
            if (!stat || isGone(*stat)) {
                continue;
            }
        }
        // With its stat read again, a process that ran an exec (its name, or the place of its
        // command line, changed) is identified afresh.
        const auto unchanged = [&] {
            return known->second.startTime == stat->startTime && known->second.comm == stat->comm
                && known->second.argumentsStart == stat->argumentsStart;
        };
        if (settled && (!stat || unchanged())) {
            remembered = std::move(known->second);
        } else {
            remembered = identify(procRoot_ + "/" + entry->d_name, *pid, *stat);
            remembered.inode = entry->d_ino;
        }
        if (remembered.identity) {
            RunningApplication application;
            application.processIdentifier = *pid;
            application.bundleIdentifier = remembered.identity->bundleIdentifier;
            application.localizedName = remembered.identity->localizedName;
            application.activationPolicy =
                application.bundleIdentifier ? ActivationPolicy::regular : ActivationPolicy::prohibited;
            application.launchDate = launchDate(remembered.startTime);
            records.push_back({std::move(application), remembered.startTime});
        }
        seen.emplace(*pid, std::move(remembered));
    }
    ::closedir(proc);
    remembered_ = std::move(seen);
    ++scanNumber_;
    std::sort(records.begin(), records.end(), [](const ProcessRecord& a, const ProcessRecord& b) {
        return a.application.processIdentifier < b.application.processIdentifier;
    });
    return records;
}

bool ProcApplicationList::rereadsStat(std::int32_t pid, const Remembered& remembered, std::uint64_t nowTicks) const
{
    // Applications are read at every scan, so that one that ended unreaped is left out at once;
    // so are young processes, which a launcher script may still replace with the DAW. Of the
    // others about this many per scan, in turns by pid, so that each is read again within
    // (remembered / this) scans.
    constexpr std::uint64_t youngSeconds = 30;
    constexpr std::size_t perScan = 16;
    if (remembered.identity && remembered.identity->bundleIdentifier) {
        return true;
    }
    if (ticksPerSecond_ > 0
        && nowTicks < remembered.startTime + youngSeconds * static_cast<std::uint64_t>(ticksPerSecond_)) {
        return true;
    }
    const auto turns = std::max<std::size_t>(1, remembered_.size() / perScan);
    return (static_cast<std::uint64_t>(pid) + scanNumber_) % turns == 0;
}

std::optional<std::chrono::system_clock::time_point> ProcApplicationList::launchDate(std::uint64_t startTime) const
{
    if (!bootTime_ || ticksPerSecond_ <= 0) {
        return std::nullopt;
    }
    const auto sinceBoot = std::chrono::milliseconds(static_cast<std::int64_t>(startTime) * 1000 / ticksPerSecond_);
    return std::chrono::system_clock::from_time_t(*bootTime_) + sinceBoot;
}

ProcApplicationList::Remembered ProcApplicationList::identify(const std::string& processFolder, std::int32_t pid,
                                                              const ProcStat& stat) const
{
    Remembered remembered;
    remembered.startTime = stat.startTime;
    remembered.comm = stat.comm;
    remembered.argumentsStart = stat.argumentsStart;
    if (isKernelThread(stat)) {
        return remembered; // never listed, and never anything else
    }
    // Inside an exec the new name is set before the new command line is in place, and once a
    // process's memory is gone its executable points nowhere: such a reading is not kept.
    const bool executableResolves = linkResolves((processFolder + "/exe").c_str());
    const auto cmdline = readSmallFile(processFolder + "/cmdline", 4096);
    remembered.complete = executableResolves && cmdline && !cmdline->empty();
    if (!cmdline || cmdline->empty()) {
        return remembered;
    }
    const auto executable = executableName(stat.comm, *cmdline);

    Identity identity;
    std::optional<std::string> desktopPath;
    if (const auto info = readSmallFile(processFolder + "/root/.flatpak-info", 65536)) {
        if (const auto flatpakId = flatpakApplicationId(*info)) {
            identity.bundleIdentifier = flatpakBundleIdentifier(*flatpakId);
            desktopPath = desktopEntryPath(*flatpakId);
        }
    }
    if (!identity.bundleIdentifier) {
        if (const auto* known = knownExecutable(executable)) {
            identity.bundleIdentifier = std::string(known->bundleIdentifier);
            desktopPath = desktopEntryPath(std::string(known->desktopFileId));
        }
    }
    if (!identity.bundleIdentifier) {
        if (auto wine = wineApplication(*cmdline)) {
            identity.bundleIdentifier = std::move(wine->bundleIdentifier);
            identity.localizedName = std::move(wine->name);
        }
    }
    if (!identity.bundleIdentifier) {
        if (const auto environ = readSmallFile(processFolder + "/environ", 1 << 20)) {
            if (auto launched = launchingDesktopFile(*environ, pid)) {
                if (auto id = desktopFileId(*launched); id && ::access(launched->c_str(), R_OK) == 0) {
                    identity.bundleIdentifier = std::move(id);
                    desktopPath = std::move(launched);
                }
            }
        }
    }
    if (desktopPath && !identity.localizedName) {
        identity.localizedName = desktopEntryName(*desktopPath);
    }
    if (!identity.localizedName) {
        identity.localizedName = executable;
    }
    remembered.identity = std::move(identity);
    return remembered;
}

std::optional<std::string> ProcApplicationList::desktopEntryPath(const std::string& desktopFileId) const
{
    for (const auto& folder : desktopFolders_) {
        auto path = folder + "/" + desktopFileId + ".desktop";
        if (::access(path.c_str(), R_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ProcApplicationList::desktopEntryName(const std::string& path) const
{
    const auto text = readSmallFile(path, 1 << 20);
    return text ? parseDesktopEntry(*text, locales_).name : std::nullopt;
}

} // namespace cc::platform::linux_backend
