#pragma once

#include <chrono>
#include <functional>

namespace cc::testsupport {

// Processes Qt events until `done` returns true or `timeout` passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Processes Qt events for `duration`, whatever happens: the time in which something that
// should not happen would have happened.
void processEventsFor(std::chrono::milliseconds duration);

} // namespace cc::testsupport
