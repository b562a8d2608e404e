#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cc::platform {

// What a read does with a file that holds more than it may take.
enum class LargerFile {
    absent, // nothing is read: a file that large is not the one expected
    cut, // its first bytes are read, up to the limit
};

// The contents of the regular file at `path` (a link to one is followed), when it holds at
// most `maxBytes` (or its start, with `LargerFile::cut`). Absent when nothing is there, when
// it cannot be read, when it is larger, and when it is no regular file: a pipe would make the
// read wait for a writer that may never come, and a device such as /dev/zero never ends.
// Never waits for a writer, so it is safe on any file in the user's home, which other
// programs (or a hostile neighbour) may replace. The files of /proc are regular files too.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           LargerFile larger = LargerFile::absent);

// The same for `name` below the open folder `directory` (or the current folder: AT_FDCWD).
std::optional<std::string> readRegularFile(int directory, const std::string& name, std::size_t maxBytes,
                                           LargerFile larger = LargerFile::absent);

} // namespace cc::platform
