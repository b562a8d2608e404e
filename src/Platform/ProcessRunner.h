#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cc::platform {

// Runs `executable` (an absolute path; no shell, no PATH search) with `arguments`, reads its
// standard output to the end and waits for it to exit. Standard input and standard error are
// /dev/null; the exit status is not examined. Absent when the process cannot be started, or
// when it has not finished within `timeout` (it is then killed with the processes it started).
// Blocks the calling thread; safe to call from several threads at once.
std::optional<std::string> runProcessCapturingOutput(const std::string& executable,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds timeout = std::chrono::minutes(1));

} // namespace cc::platform
