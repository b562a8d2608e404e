#pragma once

#include "Platform/Portable/LinkFollowing.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace cc::platform {

// What a file is at one moment: which file (device and inode), how long, and when its
// contents last changed. Two versions differ when the file was written to, truncated, or
// replaced by another file under the same name.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0; // since the epoch

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// How test failures and diagnostics show a version: its fields by name.
void PrintTo(const FileVersion& version, std::ostream* os);

// The version of the file at `path` (links followed); absent when there is nothing there that
// can be read.
std::optional<FileVersion> fileVersion(const std::string& path);
// The version of the file at `path` reached only through the links `links` allows; absent
// also for a link it does not follow.
std::optional<FileVersion> fileVersion(const std::string& path, FollowLinks links);
// The version of an open file.
std::optional<FileVersion> fileVersion(int fd);

} // namespace cc::platform
