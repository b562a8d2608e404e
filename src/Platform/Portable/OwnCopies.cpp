/*
 * Tracks a copy by device and inode while it is written, then by its full version once it lands.
 * One mutex guards both collections, so a query never catches a copy between the two.
 */
#include "Platform/Portable/OwnCopies.h"

#include <algorithm>

namespace cc::platform {

void OwnCopies::writing(std::uint64_t device, std::uint64_t inode)
{
    const std::lock_guard lock(mutex_);
    inFlight_.emplace(device, inode);
}

void OwnCopies::abandoned(std::uint64_t device, std::uint64_t inode)
{
    const std::lock_guard lock(mutex_);
    inFlight_.erase({device, inode});
}

void OwnCopies::landed(const FileVersion& version)
{
    const std::lock_guard lock(mutex_);
    inFlight_.erase({version.device, version.inode});
    // An inode holds one file at a time: an older record of it is of a file that is gone.
    std::erase_if(landed_, [&](const FileVersion& known) {
        return known.device == version.device && known.inode == version.inode;
    });
    landed_.push_back(version);
    // Each call adds at most one record, so dropping one is enough to keep the limit.
    if (landed_.size() > rememberedCopies) {
        landed_.pop_front();
    }
}

OwnCopies::Kind OwnCopies::kindOf(const FileVersion& version) const
{
    const std::lock_guard lock(mutex_);
    // Matched by identity alone, since size and time still change during writing.
    if (inFlight_.count({version.device, version.inode}) != 0) {
        return Kind::beingWritten;
    }
    const bool finished =
        std::any_of(landed_.rbegin(), landed_.rend(), [&](const FileVersion& known) { return known == version; });
    return finished ? Kind::landed : Kind::none;
}

} // namespace cc::platform
