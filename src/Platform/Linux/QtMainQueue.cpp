#include "Platform/Linux/QtMainQueue.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>

namespace cc::platform::linux_backend {

namespace {

using namespace std::chrono_literals;

// A round of due jobs runs this long at most before the events waiting behind it get their turn.
constexpr auto roundSlice = 10ms;

DelayedJobs::Clock::duration toDuration(double seconds)
{
    const double clamped = std::clamp(seconds, 0.0, 1e9);
    return std::chrono::duration_cast<DelayedJobs::Clock::duration>(std::chrono::duration<double>(clamped));
}

} // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()), timer_(std::make_unique<QTimer>())
{
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, context_.get(), [this] { runDue(); });
}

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
    // Due from now, wherever it was asked from.
    const auto due = Clock::now() + toDuration(seconds);
    if (onMainThread()) {
        addDelayed(due, std::move(job));
        return;
    }
    // The queue lives on the main thread; the context goes with it, and so does this job.
    async([this, due, job = std::move(job)]() mutable { addDelayed(due, std::move(job)); });
}

std::unique_ptr<RepeatingTimer> QtMainQueue::scheduleRepeating(double interval, Job job)
{
    const auto period = toDuration(interval);
    const auto due = Clock::now() + period;
    auto timer = delayed_.addRepeating(due, period, std::move(job));
    wakeBy(due);
    return timer;
}

void QtMainQueue::addDelayed(Clock::time_point due, Job job)
{
    delayed_.add(due, std::move(job));
    wakeBy(due);
}

// Makes sure the timer fires no later than `due`.
void QtMainQueue::wakeBy(Clock::time_point due)
{
    if (timer_->isActive() && armedFor_ && *armedFor_ <= due) {
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    timer_->start(static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX)));
    armedFor_ = due;
}

// Arms the timer for the earliest entry left, or stops it.
void QtMainQueue::rearm()
{
    armedFor_.reset();
    timer_->stop();
    if (const auto due = delayed_.nextDue()) {
        wakeBy(*due);
    }
}

void QtMainQueue::runDue()
{
    const auto now = Clock::now();
    const auto before = delayed_.mark();
    // Armed while the jobs run: a job that opens a modal dialog runs a nested event loop, and
    // the queue goes on in there.
    timer_->start(0);
    armedFor_ = now;
    const auto sliceEnd = now + roundSlice;
    while (delayed_.runNext(now, before) && Clock::now() < sliceEnd) {
    }
    rearm();
}

} // namespace cc::platform::linux_backend
