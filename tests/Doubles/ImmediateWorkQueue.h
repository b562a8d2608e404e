#pragma once

#include "Platform/WorkQueue.h"

namespace cc::doubles {

// A utility queue that runs each job at once, on the calling thread.
class ImmediateWorkQueue final : public platform::WorkQueue {
public:
    void async(platform::Job job) override { job(); }
};

} // namespace cc::doubles
