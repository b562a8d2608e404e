#pragma once

#include <cstdint>
#include <string>

namespace cc::platform {

// Which symbolic links a path may lead through. Studio folders are often shared with other
// users who can write into them: a link one of them plants, or swaps in under a known name,
// must not lead this user's reads or writes into files of the user's own that the other could
// not read.
enum class FollowLinks {
    // A link at the last component is never followed; the folders above it are taken as they
    // are. For files found in a watched folder.
    none,
    // A link at the last component is followed only when it belongs to this user or to root,
    // and so is each link it leads through. For files the user picked.
    ownAtEnd,
    // Every component: a link is followed only when it belongs to this user or to root. For the
    // folders copies are written into.
    ownThroughout,
};

// Opens `path` with the `open` flags `flags` (O_NOFOLLOW and O_CLOEXEC are added), following
// links only as `links` allows. Returns the descriptor, or minus the error: ELOOP for a link
// that `none` does not follow, EACCES for a link of another user, EAGAIN when the item was
// replaced while it was opened. With O_PATH in `flags` a link that `none` refuses is an ELOOP
// too (never a descriptor of the link itself).
int openFollowing(const std::string& path, int flags, FollowLinks links);

// Where a folder path leads under the links `links` allows: the folder found (device and
// inode), or `refused` when a link of another user stands on the way to a folder.
struct ReachedFolder {
    bool found = false;
    bool refused = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const ReachedFolder&, const ReachedFolder&) = default;
};
ReachedFolder reachFolder(const std::string& path, FollowLinks links);

} // namespace cc::platform
