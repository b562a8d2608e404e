#pragma once

#include "Doubles/ManualClock.h"
#include "Platform/MainQueue.h"

#include <memory>
#include <mutex>
#include <vector>

namespace cc::doubles {

// A main queue on a virtual clock. Nothing runs until the test says so: `runUntilIdle` runs
// every job that is due now (including those they queue), `advance` moves the clock to each
// due job in turn and runs it. `async` may be called from any thread.
class ManualMainQueue final : public platform::MainQueue {
public:
    explicit ManualMainQueue(ManualClock& clock) : clock_(clock) {}

    void async(platform::Job job) override;
    void asyncAfter(double seconds, platform::Job job) override;
    std::unique_ptr<platform::RepeatingTimer> scheduleRepeating(double interval, platform::Job job) override;

    // Runs everything due at the current time; returns how many jobs ran.
    int runUntilIdle();
    // Advances the clock by `seconds`, running each job when its time comes.
    void advance(double seconds);
    // Jobs and timer firings waiting (due now or later).
    std::size_t pendingCount() const;
    // Live repeating timers and their intervals.
    std::vector<double> activeTimerIntervals() const;

private:
    struct TimerState;
    struct Entry {
        double due;
        std::uint64_t order;
        platform::Job job;
        std::shared_ptr<TimerState> timer;
    };
    class Timer;

    void schedule(double due, platform::Job job, std::shared_ptr<TimerState> timer);
    bool runNextDueBy(double limit);

    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::weak_ptr<TimerState>> timers_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace cc::doubles
