#include "Platform/Portable/ThreadPool.h"

#include "Platform/Portable/UsableCpus.h"

#include <algorithm>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace cc::platform {

ThreadPool::ThreadPool(unsigned threadCount)
{
    workers_.reserve(threadCount);
    for (unsigned i = 0; i < threadCount; ++i) {
        workers_.emplace_back([this] { work(); });
#if defined(__linux__)
        pthread_setname_np(workers_.back().native_handle(), "utility queue"); // as tools list the threads
#endif
    }
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::async(Job job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

unsigned ThreadPool::defaultThreadCount()
{
    // At least two: a long copy must not hold up a session lookup.
    return std::clamp(usableCpuCount(), 2U, 8U);
}

void ThreadPool::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace cc::platform
