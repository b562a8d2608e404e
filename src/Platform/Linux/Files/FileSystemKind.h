#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cc::platform::linux_backend {

// How changes in a folder can be followed: `live` where the kernel reports every change made
// to the file system (local disks, tmpfs), `polled` where changes are made behind the
// kernel's back (a network share written from another machine, a FUSE file system whose
// daemon changes files itself) and only looking again finds them.
enum class WatchKind { live, polled };

// The kind for a file system type as `statfs` reports it in `f_type`.
WatchKind watchKindForFileSystemType(std::int64_t statfsType);
// The name of a file system type as `statfs` reports it ("nfs", "fuse"); for one not known
// here its number ("type 0x1234").
std::string fileSystemTypeName(std::int64_t statfsType);

// The `statfs` type of the file system the open folder `dirFd` lies on, none when unknown.
std::optional<std::int64_t> fileSystemTypeOf(int dirFd);

// The mount points listed in the text of /proc/self/mountinfo, with the octal escapes the
// kernel writes for blanks, tabs, newlines and backslashes decoded.
std::vector<std::string> mountPointsIn(std::string_view mountinfo);

} // namespace cc::platform::linux_backend
