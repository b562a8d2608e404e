#pragma once

#include "Platform/Job.h"
#include "Platform/MainQueue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cc::platform::linux_backend {

// The main queue's delayed jobs and repeating timers, in one queue ordered by due time; jobs due
// at the same instant run in the order they were added. Adding and taking a job cost a
// logarithm of the queue's length, so tens of thousands of waits cost no more each than a few.
// Used from one thread (the main thread); the owner wakes itself for `nextDue()`.
class DelayedJobs {
public:
    using Clock = std::chrono::steady_clock;

    DelayedJobs() = default;
    DelayedJobs(const DelayedJobs&) = delete;
    DelayedJobs& operator=(const DelayedJobs&) = delete;
    ~DelayedJobs();

    void add(Clock::time_point due, Job job);
    // Runs `job` at `firstDue` and then every `interval` until the handle is invalidated or
    // destroyed. A timer that falls behind skips the firings it missed.
    std::unique_ptr<RepeatingTimer> addRepeating(Clock::time_point firstDue, Clock::duration interval, Job job);

    // The earliest due time of a live entry, if any.
    std::optional<Clock::time_point> nextDue();
    // A mark that entries added from now on come after: `runNext` with it leaves them for a
    // later round, so a job that adds itself again with no delay cannot keep a round going.
    std::uint64_t mark() const { return nextSequence_; }
    // Takes the earliest entry if it is due by `now` and was added before `before`, and runs
    // it; false when there is none. A job may add entries and may run a nested event loop
    // that runs further entries meanwhile.
    bool runNext(Clock::time_point now, std::uint64_t before);

    std::size_t size() const { return entries_.size(); }

private:
    struct Repeat;
    class Timer;
    struct Entry {
        Clock::time_point due;
        std::uint64_t sequence;
        Job job; // a one-off job, or empty for a repeating timer's firing
        std::shared_ptr<Repeat> repeat;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const
        {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        }
    };

    void push(Entry entry);
    Entry pop();
    void dropInvalidated();

    std::vector<Entry> entries_; // a heap, earliest on top
    std::uint64_t nextSequence_ = 0;
};

} // namespace cc::platform::linux_backend
