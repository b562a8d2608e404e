#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cc::platform {

// Runs `executable` (an absolute path; no shell, no PATH search) with `arguments`, waits for it
// to exit and gives what it wrote to its standard output until then (what a process it left
// running writes later is not waited for). Standard input and standard error are /dev/null;
// the exit status is not examined. Absent when the process cannot be started, or when it has
// not finished within `timeout` (it is then killed with the processes it started).
// The child inherits this process's environment, with each "NAME=value" of
// `environmentChanges` replacing the variable of that name (or added when there is none).
// Blocks the calling thread; safe to call from several threads at once.
std::optional<std::string> runProcessCapturingOutput(const std::string& executable,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds timeout = std::chrono::minutes(1),
                                                     const std::vector<std::string>& environmentChanges = {});

// `environment` (NAME=value entries) with each entry of `changes` replacing the entry of the
// same name, or appended when there is none.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& environment,
                                            const std::vector<std::string>& changes);

} // namespace cc::platform
