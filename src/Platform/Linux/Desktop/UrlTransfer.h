#pragma once

#include <string>

namespace cc::platform::linux_backend {

// The fetch helper's work: one GET of `url` through a `QtUrlSession`, its result written to
// standard output as `ProcessUrlSession` reads it. Makes the process's Qt application object
// from `argc` and `argv`; returns the exit status.
int runUrlTransfer(int& argc, char** argv, const std::string& url);

} // namespace cc::platform::linux_backend
