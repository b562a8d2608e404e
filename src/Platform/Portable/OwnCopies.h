#pragma once

#include "Platform/Portable/FileVersion.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

namespace cc::platform {

// The files this process's copies are writing or have put in place, by identity (device and
// inode, and for a finished copy its size and time of change), whatever path they are reached
// by. A watcher that meets one of them under its final name (a destination inside a watched
// folder; a walk of a tree that finds a copy that landed while the walk began) knows it for
// the app's own: unchanged, it is never a new file. The process keeps one, with the installed
// platform; the components that copy hand it to `CopyDestination`, the watcher asks it.
// Thread-safe.
class OwnCopies {
public:
    enum class Kind {
        none, // not a copy of ours, or one changed since
        beingWritten, // a copy in flight (its temporary file, or the file just renamed into place)
        landed, // a finished copy, unchanged
    };

    // A copy writes to the file `device`/`inode` (its temporary file, later renamed into place).
    void writing(std::uint64_t device, std::uint64_t inode);
    // The copy of that file is given up: the file is removed.
    void abandoned(std::uint64_t device, std::uint64_t inode);
    // The copy is in place as `version`.
    void landed(const FileVersion& version);

    Kind kindOf(const FileVersion& version) const;

    // How many finished copies are remembered: the oldest are forgotten first.
    static constexpr std::size_t rememberedCopies = 4096;

private:
    mutable std::mutex mutex_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> inFlight_;
    std::deque<FileVersion> landed_; // oldest first
};

} // namespace cc::platform
