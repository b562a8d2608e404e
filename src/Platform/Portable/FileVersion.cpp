/*
 * Takes a file's identity, size and modification time from a single stat result, so the fields of
 * a version belong to one look at the file. The overloads differ in how they reach it: through
 * links, under a link policy, or by an open descriptor, which stays with its file even if the name
 * passes to another.
 */
#include "Platform/Portable/FileVersion.h"

#include "Platform/Portable/UniqueFd.h"

#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>

namespace cc::platform {

namespace {

FileVersion versionOf(const struct stat& status)
{
    // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2000000005.
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

} // namespace

std::optional<FileVersion> fileVersion(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return versionOf(status);
}

std::optional<FileVersion> fileVersion(const std::string& path, FollowLinks links)
{
    if (links == FollowLinks::none) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) {
            return std::nullopt;
        }
        return versionOf(status);
    }
    // Asking the descriptor, not the path again, gives the version of the very file the link check
    // reached.
    const UniqueFd fd(openFollowing(path, O_PATH, links));
    return fd ? fileVersion(fd.get()) : std::nullopt;
}

std::optional<FileVersion> fileVersion(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return versionOf(status);
}

void PrintTo(const FileVersion& version, std::ostream* os)
{
    *os << "{device " << version.device << ", inode " << version.inode << ", size " << version.size << ", modified "
        << version.modifiedNanoseconds << " ns}";
}

} // namespace cc::platform
