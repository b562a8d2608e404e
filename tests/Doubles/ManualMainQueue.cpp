#include "Doubles/ManualMainQueue.h"

#include <algorithm>

namespace cc::doubles {

struct ManualMainQueue::TimerState {
    double interval;
    platform::Job job;
    bool valid = true;
};

class ManualMainQueue::Timer final : public platform::RepeatingTimer {
public:
    explicit Timer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
    ~Timer() override { invalidate(); }
    void invalidate() override { state_->valid = false; }

private:
    std::shared_ptr<TimerState> state_;
};

void ManualMainQueue::async(platform::Job job)
{
    schedule(clock_.uptime().count(), std::move(job), nullptr);
}

void ManualMainQueue::asyncAfter(double seconds, platform::Job job)
{
    schedule(clock_.uptime().count() + seconds, std::move(job), nullptr);
}

std::unique_ptr<platform::RepeatingTimer> ManualMainQueue::scheduleRepeating(double interval, platform::Job job)
{
    auto state = std::make_shared<TimerState>(TimerState{interval, std::move(job)});
    {
        std::lock_guard lock(mutex_);
        timers_.push_back(state);
    }
    schedule(clock_.uptime().count() + interval, {}, state);
    return std::make_unique<Timer>(state);
}

void ManualMainQueue::schedule(double due, platform::Job job, std::shared_ptr<TimerState> timer)
{
    std::lock_guard lock(mutex_);
    entries_.push_back({due, nextOrder_++, std::move(job), std::move(timer)});
}

bool ManualMainQueue::runNextDueBy(double limit)
{
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        const auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due < b.due || (a.due == b.due && a.order < b.order);
        });
        if (next == entries_.end() || next->due > limit) {
            return false;
        }
        entry = std::move(*next);
        entries_.erase(next);
    }
    const double now = clock_.uptime().count();
    if (entry.due > now) {
        clock_.advance(entry.due - now);
    }
    if (entry.timer) {
        if (entry.timer->valid) {
            schedule(entry.due + entry.timer->interval, {}, entry.timer);
            auto job = entry.timer->job;
            job();
        }
    } else {
        entry.job();
    }
    return true;
}

int ManualMainQueue::runUntilIdle()
{
    int ran = 0;
    while (runNextDueBy(clock_.uptime().count())) {
        ++ran;
    }
    return ran;
}

void ManualMainQueue::advance(double seconds)
{
    const double limit = clock_.uptime().count() + seconds;
    while (runNextDueBy(limit)) {
    }
    const double now = clock_.uptime().count();
    if (limit > now) {
        clock_.advance(limit - now);
    }
}

std::size_t ManualMainQueue::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.timer || entry.timer->valid; }));
}

std::vector<double> ManualMainQueue::activeTimerIntervals() const
{
    std::lock_guard lock(mutex_);
    std::vector<double> intervals;
    for (const auto& weak : timers_) {
        if (const auto timer = weak.lock(); timer && timer->valid) {
            intervals.push_back(timer->interval);
        }
    }
    return intervals;
}

} // namespace cc::doubles
