#pragma once

#include "Platform/WorkQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cc::platform {

// The utility queue: a fixed set of worker threads taking jobs first in, first out.
// The destructor lets queued jobs finish, then joins the workers.
class ThreadPool final : public WorkQueue {
public:
    explicit ThreadPool(unsigned threadCount = defaultThreadCount());
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void async(Job job) override;

    static unsigned defaultThreadCount();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace cc::platform
