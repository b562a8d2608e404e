// The main queue on the real Qt event loop.
#include "Platform/Linux/QtMainQueue.h"
#include "Support/QtEventLoop.h"

#include <QCoreApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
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

TEST(QtMainQueueIntegrationTest, delayedJobsRunByDueTimeAndInTheOrderAskedWhenDueTogether)
{
    QtMainQueue queue;
    // Three delays far enough apart that queueing all jobs takes less than the gap; within a
    // delay, each job is due a little after the one asked before it.
    const std::vector<double> delays = {0.05, 0.10, 0.15};
    constexpr int count = 3000;
    std::mt19937 random(23);
    std::vector<std::pair<int, int>> asked; // (delay index, job)
    auto ran = std::make_shared<std::vector<std::pair<int, int>>>();
    auto timerFirings = std::make_shared<int>(0);
    auto timer = queue.scheduleRepeating(0.01, [timerFirings] { ++*timerFirings; });
    std::thread worker([&queue, ran] {
        for (int i = 0; i < 100; ++i) {
            queue.asyncAfter(0.12, [ran, i] { ran->emplace_back(-1, i); });
        }
    });
    for (int i = 0; i < count; ++i) {
        const int which = static_cast<int>(random() % delays.size());
        asked.emplace_back(which, i);
        queue.asyncAfter(delays[static_cast<std::size_t>(which)], [ran, which, i] { ran->emplace_back(which, i); });
    }
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ran->size() == count + 100; }));

    std::vector<std::pair<int, int>> fromMain;
    std::vector<int> fromWorker;
    std::size_t firstOfWorker = ran->size();
    std::size_t lastOfWorker = 0;
    for (std::size_t at = 0; at < ran->size(); ++at) {
        const auto& [which, i] = (*ran)[at];
        if (which < 0) {
            fromWorker.push_back(i);
            firstOfWorker = std::min(firstOfWorker, at);
            lastOfWorker = at;
        } else {
            fromMain.emplace_back(which, i);
        }
    }
    std::stable_sort(asked.begin(), asked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(fromMain, asked);
    EXPECT_TRUE(std::is_sorted(fromWorker.begin(), fromWorker.end()));
    // The worker's jobs (0.12 s) came between the 0.10 s and the 0.15 s ones.
    const auto isDelay = [&](std::size_t at, int which) { return (*ran)[at].first == which; };
    EXPECT_TRUE(firstOfWorker > 0 && isDelay(firstOfWorker - 1, 1));
    EXPECT_TRUE(lastOfWorker + 1 < ran->size() && isDelay(lastOfWorker + 1, 2));
    // The repeating timer fired among them all along.
    EXPECT_GE(*timerFirings, 5);
}

TEST(QtMainQueueIntegrationTest, delayedJobsAndTimersKeepRunningWhileAModalDialogIsOpen)
{
    QtMainQueue queue;
    auto steps = std::make_shared<std::vector<std::string>>();
    auto timerFiringsWhileOpen = std::make_shared<int>(0);
    auto dialogOpen = std::make_shared<bool>(false);
    auto dialog = std::make_shared<QDialog>();
    dialog->setModal(true);
    // Closes the dialog should the queue stop while it is open.
    QTimer::singleShot(5000, dialog.get(), &QDialog::reject);

    auto timer = queue.scheduleRepeating(0.01, [timerFiringsWhileOpen, dialogOpen] {
        if (*dialogOpen) {
            ++*timerFiringsWhileOpen;
        }
    });
    queue.asyncAfter(0.02, [&queue, steps, dialog, dialogOpen] {
        steps->push_back("open");
        *dialogOpen = true;
        const int answer = dialog->exec();
        *dialogOpen = false;
        steps->push_back(answer == QDialog::Accepted ? "closed by the queue" : "closed by the guard");
        queue.asyncAfter(0.0, [steps] { steps->push_back("after it closed"); });
    });
    queue.asyncAfter(0.02, [&queue, steps] {
        steps->push_back("due with the opener");
        queue.asyncAfter(0.0, [steps] { steps->push_back("at once"); });
    });
    queue.asyncAfter(0.06, [&queue, steps, dialog] {
        steps->push_back("later");
        std::thread([&queue, steps, dialog] {
            queue.asyncAfter(0.03, [steps, dialog] {
                steps->push_back("from a worker, then close");
                dialog->accept();
            });
        }).join();
    });

    ASSERT_TRUE(waitUntil([&] { return !steps->empty() && steps->back() == "after it closed"; }));
    EXPECT_EQ(*steps,
              (std::vector<std::string>{"open", "due with the opener", "at once", "later", "from a worker, then close",
                                        "closed by the queue", "after it closed"}));
    EXPECT_GE(*timerFiringsWhileOpen, 3);
}

} // namespace
