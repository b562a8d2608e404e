#include "Platform/Linux/QtMainQueue.h"

#include <QThread>
#include <QTimer>

#include <cmath>

namespace cc::platform::linux_backend {

namespace {

int toMilliseconds(double seconds)
{
    return static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0));
}

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(QObject* context, double interval, Job job) : timer_(std::make_unique<QTimer>())
    {
        timer_->setInterval(toMilliseconds(interval));
        QObject::connect(timer_.get(), &QTimer::timeout, context, std::move(job));
        timer_->start();
    }
    ~QtRepeatingTimer() override = default;
    void invalidate() override { timer_->stop(); }

private:
    std::unique_ptr<QTimer> timer_;
};

} // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

bool QtMainQueue::onMainThread() const
{
    return QThread::currentThread() == context_->thread();
}

void QtMainQueue::async(Job job)
{
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(double seconds, Job job)
{
    const int ms = toMilliseconds(seconds);
    if (onMainThread()) {
        QTimer::singleShot(ms, Qt::PreciseTimer, context_.get(), std::move(job));
        return;
    }
    QObject* context = context_.get();
    async([context, ms, job = std::move(job)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(job));
    });
}

std::unique_ptr<RepeatingTimer> QtMainQueue::scheduleRepeating(double interval, Job job)
{
    return std::make_unique<QtRepeatingTimer>(context_.get(), interval, std::move(job));
}

} // namespace cc::platform::linux_backend
