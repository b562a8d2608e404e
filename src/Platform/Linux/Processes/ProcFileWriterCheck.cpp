#include "Platform/Linux/Processes/ProcFileWriterCheck.h"

#include "Platform/Log.h"
#include "Platform/Portable/RegularFile.h"
#include "Platform/Portable/UniqueFd.h"
#include "Platform/Portable/UsableCpus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <csignal>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

// The files of /proc are read whole, however large.
constexpr std::size_t anyLength = std::numeric_limits<std::size_t>::max();

bool isNumber(const char* name)
{
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// The entries of an open folder, one call per name; the folder descriptor is handed over.
template <typename Visit>
bool forEachEntry(UniqueFd folder, Visit&& visit)
{
    DIR* listing = ::fdopendir(folder.get());
    if (listing == nullptr) {
        return false;
    }
    folder.release();
    bool stopped = false;
    while (const dirent* entry = ::readdir(listing)) {
        if (isNumber(entry->d_name) && visit(entry->d_name)) {
            stopped = true;
            break;
        }
    }
    ::closedir(listing);
    return stopped;
}

bool opensForWriting(int flags)
{
    return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// Whether a descriptor of the process whose /proc folder is `process` is the file and writable.
bool holdsForWriting(int process, dev_t device, ino_t inode)
{
    UniqueFd descriptors(::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptors) {
        return false; // ended meanwhile, or not ours to read
    }
    const int descriptorsFd = descriptors.get();
    UniqueFd infos;
    return forEachEntry(std::move(descriptors), [&](const char* name) {
        struct stat target {};
        // Follows the link to the open file itself: sockets, pipes and other files differ.
        if (::fstatat(descriptorsFd, name, &target, 0) != 0 || target.st_ino != inode || target.st_dev != device) {
            return false;
        }
        if (!infos) {
            infos.reset(::openat(process, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        const auto flags =
            infos ? fdinfoFlags(readRegularFile(infos.get(), name, anyLength).value_or("")) : std::nullopt;
        return flags && opensForWriting(*flags);
    });
}

bool mapsForWriting(int process, dev_t device, ino_t inode)
{
    const std::string maps = readRegularFile(process, "maps", anyLength).value_or("");
    std::size_t start = 0;
    while (start < maps.size()) {
        auto end = maps.find('\n', start);
        if (end == std::string::npos) {
            end = maps.size();
        }
        if (isSharedWritableMappingOf(std::string_view(maps).substr(start, end - start), ::major(device),
                                      ::minor(device), inode)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether nobody at all holds the open file `fd` for writing: the kernel grants a read lease
// only then. The lease is given back at once; absent when no lease can be had here (another
// user's file, or a file system without leases).
std::optional<bool> nobodyWritesThroughLease(int fd)
{
    // Should a writer open the file in the instant the lease is held, the kernel signals the
    // holder: with a signal that is ignored unless handled, rather than the default SIGIO,
    // which would end the process.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        return std::nullopt;
    }
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return true;
    }
    if (errno == EAGAIN) {
        return false;
    }
    return std::nullopt;
}

// The CPUs this process may keep busy, read once: a check runs often and must stay cheap.
unsigned usableCpus()
{
    static const unsigned cpus = usableCpuCount();
    return cpus;
}

// The first of `pids` (in no particular order) that `test` holds for, or 0. A long list is
// shared out among a few threads: reading the descriptors of every process of a busy user is
// most of a search's time, and it grows with threads.
template <typename Test>
pid_t firstOf(const std::vector<pid_t>& pids, const Test& test)
{
    constexpr std::size_t perThreadAtLeast = 64;
    constexpr std::size_t chunk = 8;
    const std::size_t threads =
        std::clamp<std::size_t>(pids.size() / perThreadAtLeast, 1, std::clamp(usableCpus(), 1U, 4U));
    std::atomic<std::size_t> next{0};
    std::atomic<pid_t> found{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t begin = next.fetch_add(chunk);
            if (begin >= pids.size() || found.load() != 0) {
                return;
            }
            for (std::size_t i = begin; i < std::min(begin + chunk, pids.size()) && found.load() == 0; ++i) {
                if (test(pids[i])) {
                    pid_t none = 0;
                    found.compare_exchange_strong(none, pids[i]);
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        helpers.emplace_back(work);
    }
    work();
    for (auto& helper : helpers) {
        helper.join();
    }
    return found.load();
}

} // namespace

ProcFileWriterCheck::ProcFileWriterCheck(std::string procRoot) : procRoot_(std::move(procRoot))
{
}

bool ProcFileWriterCheck::isOpenForWriting(const std::string& path) const
{
    return writerOf(path).has_value();
}

std::optional<FileWriterCheck::Writer> ProcFileWriterCheck::writerOf(const std::string& path) const
{
    struct stat file {};
    // Non-blocking: a write lease someone else holds must not hang the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd) {
        if (::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode)) {
            return std::nullopt;
        }
        if (const auto nobody = nobodyWritesThroughLease(fd.get()); nobody && *nobody) {
            rememberWriter(file.st_dev, file.st_ino, 0);
            return std::nullopt;
        }
    } else if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return std::nullopt; // gone
    }
    if (!searchProcesses(file.st_dev, file.st_ino, ::geteuid(), true)) {
        return std::nullopt;
    }
    Writer writer;
    writer.pid = lastWriter(file.st_dev, file.st_ino).value_or(0);
    if (writer.pid > 0) {
        writer.name = readRegularFile(procRoot_ + "/" + std::to_string(writer.pid) + "/comm", anyLength).value_or("");
        while (!writer.name.empty() && writer.name.back() == '\n') {
            writer.name.pop_back();
        }
    }
    return writer;
}

std::optional<pid_t> ProcFileWriterCheck::lastWriter(dev_t device, ino_t inode) const
{
    std::lock_guard lock(mutex_);
    const auto found = lastWriters_.find({device, inode});
    return found == lastWriters_.end() ? std::nullopt : std::optional(found->second);
}

void ProcFileWriterCheck::rememberWriter(dev_t device, ino_t inode, pid_t pid) const
{
    std::lock_guard lock(mutex_);
    if (pid == 0) {
        lastWriters_.erase({device, inode});
    } else {
        lastWriters_[{device, inode}] = pid;
    }
}

bool ProcFileWriterCheck::isWriter(int proc, pid_t pid, dev_t device, ino_t inode, uid_t uid,
                                   bool includeMappings) const
{
    UniqueFd process(::openat(proc, std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat owner {};
    if (!process || ::fstat(process.get(), &owner) != 0 || owner.st_uid != uid) {
        return false;
    }
    return holdsForWriting(process.get(), device, inode)
        || (includeMappings && mapsForWriting(process.get(), device, inode));
}

bool ProcFileWriterCheck::searchProcesses(dev_t device, ino_t inode, uid_t uid, bool includeMappings) const
{
    UniqueFd proc(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) {
        return false;
    }
    const int procFd = proc.get();
    if (const auto last = lastWriter(device, inode);
        last && isWriter(procFd, *last, device, inode, uid, includeMappings)) {
        return true;
    }
    // Every process, by pid; each is looked at (and its owner checked) by the search.
    std::vector<pid_t> pids;
    {
        UniqueFd listing(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing) {
            return false;
        }
        forEachEntry(std::move(listing), [&pids](const char* name) {
            pids.push_back(static_cast<pid_t>(std::atoi(name)));
            return false;
        });
    }
    // A process shows its effective user as the owner of its folder.
    const auto own = [procFd, uid](pid_t pid) {
        UniqueFd process(::openat(procFd, std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat owner {};
        if (!process || ::fstat(process.get(), &owner) != 0 || owner.st_uid != uid) {
            return UniqueFd();
        }
        return process;
    };
    pid_t found = firstOf(pids, [&](pid_t pid) {
        const auto process = own(pid);
        return process && holdsForWriting(process.get(), device, inode);
    });
    if (found == 0 && includeMappings) {
        found = firstOf(pids, [&](pid_t pid) {
            const auto process = own(pid);
            return process && mapsForWriting(process.get(), device, inode);
        });
    }
    rememberWriter(device, inode, found);
    return found != 0;
}

std::optional<int> fdinfoFlags(std::string_view fdinfo)
{
    constexpr std::string_view key = "flags:";
    std::size_t at = 0;
    while (at < fdinfo.size()) {
        const auto end = std::min(fdinfo.find('\n', at), fdinfo.size());
        auto line = fdinfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) {
            continue;
        }
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) {
            line.remove_prefix(1);
        }
        int flags = 0;
        const auto parsed = std::from_chars(line.data(), line.data() + line.size(), flags, 8);
        if (parsed.ec != std::errc() || parsed.ptr == line.data()) {
            return std::nullopt;
        }
        return flags;
    }
    return std::nullopt;
}

bool isSharedWritableMappingOf(std::string_view line, unsigned major, unsigned minor, std::uint64_t inode)
{
    // "start-end perms offset major:minor inode   path"
    auto field = [&line]() {
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        const auto end = std::min(line.find(' '), line.size());
        const auto value = line.substr(0, end);
        line.remove_prefix(end);
        return value;
    };
    field(); // addresses
    const auto perms = field();
    field(); // offset
    const auto deviceField = field();
    const auto inodeField = field();
    if (perms.size() < 4 || perms[1] != 'w' || perms[3] != 's') {
        return false;
    }
    const auto colon = deviceField.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    unsigned mappedMajor = 0;
    unsigned mappedMinor = 0;
    std::uint64_t mappedInode = 0;
    const auto hex = [](std::string_view text, unsigned& value) {
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && !text.empty();
    };
    const auto parsedInode = std::from_chars(inodeField.data(), inodeField.data() + inodeField.size(), mappedInode);
    return hex(deviceField.substr(0, colon), mappedMajor) && hex(deviceField.substr(colon + 1), mappedMinor)
        && parsedInode.ec == std::errc() && parsedInode.ptr == inodeField.data() + inodeField.size()
        && !inodeField.empty() && mappedMajor == major && mappedMinor == minor && mappedInode == inode;
}

} // namespace cc::platform::linux_backend
