#pragma once

#include "Platform/FileWriterCheck.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <sys/types.h>

namespace cc::platform::linux_backend {

// The writer check over /proc. A read lease on the file answers the common case at once: the
// kernel grants one only while nobody at all has the file open for writing (a shared writable
// mapping included). When it is refused, the user's processes are searched: each open
// descriptor (/proc/PID/fd) that is the file, compared by device and inode, and opened for
// writing (/proc/PID/fdinfo), then shared writable mappings of it (/proc/PID/maps). Processes
// and descriptors that vanish or cannot be read while it looks are passed over. The process
// last found writing a file is looked at first the next time, as a writer that holds a file
// is asked about again and again until it lets go.
class ProcFileWriterCheck final : public FileWriterCheck {
public:
    // `procRoot` is where /proc is mounted.
    explicit ProcFileWriterCheck(std::string procRoot = "/proc");

    bool isOpenForWriting(const std::string& path) const override;
    std::optional<Writer> writerOf(const std::string& path) const override;

    // The search alone, for a file given by device and inode, skipping the lease: whether a
    // process of `uid` holds it open for writing, through a descriptor or, when
    // `includeMappings`, a shared writable mapping.
    bool searchProcesses(dev_t device, ino_t inode, uid_t uid, bool includeMappings) const;

private:
    // The process found writing each file at the last check (pid 0: none); guarded by `mutex_`.
    std::optional<pid_t> lastWriter(dev_t device, ino_t inode) const;
    void rememberWriter(dev_t device, ino_t inode, pid_t pid) const;
    bool isWriter(int proc, pid_t pid, dev_t device, ino_t inode, uid_t uid, bool includeMappings) const;

    std::string procRoot_;
    mutable std::mutex mutex_;
    mutable std::map<std::pair<dev_t, ino_t>, pid_t> lastWriters_;
};

// The open flags of an fdinfo file ("flags:\t0100002", octal); absent when there is none.
std::optional<int> fdinfoFlags(std::string_view fdinfo);

// Whether a line of /proc/PID/maps is a shared, writable mapping of the file with this device
// (major, minor) and inode.
bool isSharedWritableMappingOf(std::string_view mapsLine, unsigned major, unsigned minor, std::uint64_t inode);

} // namespace cc::platform::linux_backend
