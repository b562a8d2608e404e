// The main queue on the real Qt event loop.
#include "Platform/Linux/QtMainQueue.h"
#include "Support/QtEventLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using cc::platform::linux_backend::QtMainQueue;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;
using Clock = std::chrono::steady_clock;

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(QtMainQueueIntegrationTest, jobsFromOtherThreadsRunOnTheMainThreadInOrder)
{
    QtMainQueue queue;
    struct Run {
        int index;
        bool mainThread;
    };
    auto runs = std::make_shared<std::vector<Run>>(); // touched on the main thread only
    constexpr int count = 200;

    std::thread producer([&queue, runs] {
        for (int i = 0; i < count; ++i) {
            queue.async([runs, i] { runs->push_back({i, onMainThread()}); });
        }
    });
    producer.join();
    ASSERT_TRUE(waitUntil([&] { return runs->size() == count; }));

    for (int i = 0; i < count; ++i) {
        EXPECT_EQ((*runs)[i].index, i);
        EXPECT_TRUE((*runs)[i].mainThread);
    }
}

TEST(QtMainQueueIntegrationTest, delayedJobRunsOnTheMainThreadNotBeforeItsDelay)
{
    QtMainQueue queue;
    constexpr auto delay = std::chrono::milliseconds(200);
    for (const bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "queued from a worker thread" : "queued on the main thread");
        auto firedAt = std::make_shared<std::optional<Clock::time_point>>();
        auto ranOnMain = std::make_shared<bool>(false);
        const auto queuedAt = Clock::now();
        auto queueIt = [&queue, firedAt, ranOnMain, delay] {
            queue.asyncAfter(std::chrono::duration<double>(delay).count(), [firedAt, ranOnMain] {
                *firedAt = Clock::now();
                *ranOnMain = onMainThread();
            });
        };
        if (fromWorker) {
            std::thread(queueIt).join();
        } else {
            queueIt();
        }
        ASSERT_TRUE(waitUntil([&] { return firedAt->has_value(); }));
        EXPECT_GE(**firedAt - queuedAt, delay - std::chrono::milliseconds(5));
        EXPECT_TRUE(*ranOnMain);
    }
}

TEST(QtMainQueueIntegrationTest, repeatingTimerFiresUntilInvalidatedOrDestroyed)
{
    QtMainQueue queue;
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "invalidated");
        auto fired = std::make_shared<int>(0);
        auto timer = queue.scheduleRepeating(0.01, [fired] { ++*fired; });
        ASSERT_TRUE(waitUntil([&] { return *fired >= 3; }));

        if (destroy) {
            timer.reset();
        } else {
            timer->invalidate();
        }
        const int firedBefore = *fired;
        processEventsFor(std::chrono::milliseconds(100));
        EXPECT_EQ(*fired, firedBefore);
    }
}

} // namespace
