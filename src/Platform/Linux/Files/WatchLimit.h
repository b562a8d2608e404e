#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cc::platform::linux_backend {

// The kernel's limit on the inotify watches of one user, none when it cannot be read.
std::optional<std::size_t> currentWatchLimit();

// The limit to suggest when `unwatchedFolders` folders found no watch under `currentLimit`:
// room for them and for what the user's other programs watch.
std::size_t suggestedWatchLimit(std::optional<std::size_t> currentLimit, std::size_t unwatchedFolders);

// The text that tells the user how to raise the limit to `limit` now and for good.
std::string watchLimitRemedy(std::size_t limit);

} // namespace cc::platform::linux_backend
