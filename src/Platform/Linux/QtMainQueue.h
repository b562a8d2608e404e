#pragma once

#include "Platform/MainQueue.h"

#include <QObject>
#include <QPointer>

namespace cc::platform::linux_backend {

// The main queue on the Qt event loop of the thread that created it (the main thread).
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void async(Job job) override;
    void asyncAfter(double seconds, Job job) override;
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double interval, Job job) override;

private:
    bool onMainThread() const;
    std::unique_ptr<QObject> context_;
};

} // namespace cc::platform::linux_backend
