#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cc::testsupport {

// A peer of a local stream socket, built from system calls only (a forked child may use it).

// A blocking connection to the socket at `path`; -1 when it cannot be made.
int connectToLocalSocket(const std::filesystem::path& path);

// Everything `fd` delivers until the other side closes.
std::string readToEnd(int fd);

// Connects, sends `request` (as much as the other side takes), shuts down the sending side
// and reads until the other side closes. Absent when the connection fails.
std::optional<std::string> exchangeOverLocalSocket(const std::filesystem::path& path, const std::string& request);

} // namespace cc::testsupport
