#pragma once

#include "Platform/WorkQueue.h"

#include <deque>
#include <mutex>

namespace cc::doubles {

// A utility queue whose jobs run only when the test says so, in any order it picks.
class ManualWorkQueue final : public platform::WorkQueue {
public:
    void async(platform::Job job) override
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }

    std::size_t pendingCount() const
    {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

    // Runs the job at `index` (0 is the oldest waiting); false when there is none.
    bool runJob(std::size_t index = 0)
    {
        platform::Job job;
        {
            std::lock_guard lock(mutex_);
            if (index >= jobs_.size()) {
                return false;
            }
            job = std::move(jobs_[index]);
            jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(index));
        }
        job();
        return true;
    }

    // Runs jobs, oldest first, until none is waiting; returns how many ran.
    int runAll()
    {
        int ran = 0;
        while (runJob(0)) {
            ++ran;
        }
        return ran;
    }

private:
    mutable std::mutex mutex_;
    std::deque<platform::Job> jobs_;
};

} // namespace cc::doubles
