#pragma once

#include "Platform/Job.h"

#include <memory>

namespace cc::platform {

// A repeating timer on the main run loop. Destroying the handle invalidates it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
};

// The main thread's queue. `async` may be called from any thread; the job runs on the main
// thread, after the jobs queued before it. `asyncAfter` and timers also run on the main thread.
// Jobs keep running while a modal dialog is open (it runs a nested loop).
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void async(Job job) = 0;
    // Runs `job` on the main thread `seconds` from now. Cannot be cancelled.
    virtual void asyncAfter(double seconds, Job job) = 0;
    // Fires `job` every `interval` seconds on the main thread until the handle is invalidated
    // or destroyed. Must be called on the main thread.
    virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(double interval, Job job) = 0;
};

} // namespace cc::platform
