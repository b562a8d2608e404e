#pragma once

#include "Platform/Job.h"

namespace cc::platform {

// A concurrent background queue of utility quality of service: jobs may run in parallel,
// on threads other than the main thread. `async` may be called from any thread.
class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    virtual void async(Job job) = 0;
};

} // namespace cc::platform
