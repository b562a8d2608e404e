#include "Platform/Linux/DelayedJobs.h"

#include <algorithm>

namespace cc::platform::linux_backend {

struct DelayedJobs::Repeat {
    Clock::duration interval;
    Job job;
    bool active = true;
    bool running = false;
};

class DelayedJobs::Timer final : public RepeatingTimer {
public:
    explicit Timer(std::shared_ptr<Repeat> repeat) : repeat_(std::move(repeat)) {}
    ~Timer() override { invalidate(); }
    void invalidate() override
    {
        repeat_->active = false;
        if (!repeat_->running) {
            repeat_->job = {}; // what it holds goes now, not at its next due time
        }
    }

private:
    std::shared_ptr<Repeat> repeat_;
};

DelayedJobs::~DelayedJobs() = default;

void DelayedJobs::push(Entry entry)
{
    entries_.push_back(std::move(entry));
    std::push_heap(entries_.begin(), entries_.end(), Later{});
}

DelayedJobs::Entry DelayedJobs::pop()
{
    std::pop_heap(entries_.begin(), entries_.end(), Later{});
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    return entry;
}

void DelayedJobs::add(Clock::time_point due, Job job)
{
    push({due, nextSequence_++, std::move(job), nullptr});
}

std::unique_ptr<RepeatingTimer> DelayedJobs::addRepeating(Clock::time_point firstDue, Clock::duration interval, Job job)
{
    auto repeat = std::make_shared<Repeat>();
    repeat->interval = interval;
    repeat->job = std::move(job);
    push({firstDue, nextSequence_++, {}, repeat});
    return std::make_unique<Timer>(std::move(repeat));
}

void DelayedJobs::dropInvalidated()
{
    while (!entries_.empty() && entries_.front().repeat && !entries_.front().repeat->active) {
        pop();
    }
}

std::optional<DelayedJobs::Clock::time_point> DelayedJobs::nextDue()
{
    dropInvalidated();
    if (entries_.empty()) {
        return std::nullopt;
    }
    return entries_.front().due;
}

bool DelayedJobs::runNext(Clock::time_point now, std::uint64_t before)
{
    dropInvalidated();
    if (entries_.empty() || entries_.front().due > now || entries_.front().sequence >= before) {
        return false;
    }
    Entry entry = pop();
    if (!entry.repeat) {
        entry.job();
        return true;
    }
    const auto repeat = entry.repeat;
    // Out of the queue while it runs: a nested loop in the job cannot fire it again.
    repeat->running = true;
    repeat->job();
    repeat->running = false;
    if (!repeat->active) {
        repeat->job = {};
        return true;
    }
    auto next = entry.due + repeat->interval;
    if (repeat->interval <= Clock::duration::zero()) {
        next = now;
    } else if (next <= now) {
        next += repeat->interval * ((now - next) / repeat->interval + 1);
    }
    push({next, nextSequence_++, {}, repeat});
    return true;
}

} // namespace cc::platform::linux_backend
