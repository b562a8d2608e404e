#pragma once

#include "Platform/Linux/DelayedJobs.h"
#include "Platform/MainQueue.h"

#include <QObject>

#include <memory>
#include <optional>

class QTimer;

namespace cc::platform::linux_backend {

// The main queue on the Qt event loop of the thread that created it (the main thread).
// Delayed jobs and repeating timers wait in one ordered queue behind a single Qt timer, armed
// for the earliest of them: Qt's own timer list is searched linearly and would cost each of
// many thousands of stability waits the length of the list.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void async(Job job) override;
    void asyncAfter(double seconds, Job job) override;
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double interval, Job job) override;

private:
    using Clock = DelayedJobs::Clock;

    bool onMainThread() const;
    void addDelayed(Clock::time_point due, Job job);
    void wakeBy(Clock::time_point due);
    void rearm();
    void runDue();

    std::unique_ptr<QObject> context_;
    std::unique_ptr<QTimer> timer_;
    std::optional<Clock::time_point> armedFor_;
    DelayedJobs delayed_;
};

} // namespace cc::platform::linux_backend
