#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cc::platform {

// The contents of the regular file at `path` (a link to one is followed), when it holds at
// most `maxBytes`. Absent when nothing is there, when it cannot be read, when it is larger,
// and when it is no regular file: a pipe would make the read wait for a writer that may never
// come, and a device such as /dev/zero never ends. Never waits for a writer, so it is safe on
// any file in the user's home, which other programs (or a hostile neighbour) may replace.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

} // namespace cc::platform
