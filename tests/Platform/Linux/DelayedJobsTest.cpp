// The ordered queue of delayed jobs and repeating timers under the main queue.
#include "Platform/Linux/DelayedJobs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using cc::platform::linux_backend::DelayedJobs;
using namespace std::chrono_literals;

const DelayedJobs::Clock::time_point t0{};

// Runs every entry due by `now` that is there when called.
int runRound(DelayedJobs& jobs, DelayedJobs::Clock::time_point now)
{
    const auto before = jobs.mark();
    int ran = 0;
    while (jobs.runNext(now, before)) {
        ++ran;
    }
    return ran;
}

TEST(DelayedJobsTest, runsJobsByDueTimeAndJobsDueTogetherInTheOrderAdded)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> added; // due in ms, name
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"added in due order", {{1, "a"}, {2, "b"}, {3, "c"}}, "abc"},
        {"added in reverse", {{3, "c"}, {2, "b"}, {1, "a"}}, "abc"},
        {"all due together", {{5, "a"}, {5, "b"}, {5, "c"}, {5, "d"}, {5, "e"}}, "abcde"},
        {"ties among others", {{7, "x"}, {2, "a"}, {7, "y"}, {2, "b"}, {4, "m"}, {7, "z"}}, "abmxyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DelayedJobs jobs;
        std::string order;
        for (const auto& [ms, name] : c.added) {
            jobs.add(t0 + std::chrono::milliseconds(ms), [&order, name] { order += name; });
        }
        EXPECT_EQ(runRound(jobs, t0 + 10ms), static_cast<int>(c.added.size()));
        EXPECT_EQ(order, c.expected);
        EXPECT_EQ(jobs.size(), 0U);
    }
}

TEST(DelayedJobsTest, runsOnlyWhatIsDueAndWhatWasThereWhenTheRoundBegan)
{
    DelayedJobs jobs;
    std::string order;
    jobs.add(t0 + 1ms, [&] {
        order += "a";
        jobs.add(t0, [&] { order += "again"; }); // due at once, added during the round
    });
    jobs.add(t0 + 5ms, [&] { order += "b"; });

    EXPECT_EQ(runRound(jobs, t0), 0);
    EXPECT_EQ(jobs.nextDue(), t0 + 1ms);
    EXPECT_EQ(runRound(jobs, t0 + 2ms), 1);
    EXPECT_EQ(order, "a");
    EXPECT_EQ(jobs.nextDue(), t0);
    EXPECT_EQ(runRound(jobs, t0 + 2ms), 1);
    EXPECT_EQ(order, "aagain");
    EXPECT_EQ(runRound(jobs, t0 + 5ms), 1);
    EXPECT_EQ(order, "aagainb");
    EXPECT_FALSE(jobs.nextDue().has_value());
}

TEST(DelayedJobsTest, repeatingTimerKeepsItsPhaseSkipsWhatItMissedAndStopsWhenInvalidated)
{
    DelayedJobs jobs;
    std::vector<int> fired; // the round's time in ms at each firing
    int roundMs = 0;
    auto timer = jobs.addRepeating(t0 + 10ms, 10ms, [&] { fired.push_back(roundMs); });
    jobs.add(t0 + 15ms, [] {});

    for (const int at : {9, 10, 15, 20, 55, 59, 60}) {
        roundMs = at;
        runRound(jobs, t0 + std::chrono::milliseconds(at));
    }
    // Late at 55: fired once, then back on its 10 ms phase.
    EXPECT_EQ(fired, (std::vector<int>{10, 20, 55, 60}));
    EXPECT_EQ(jobs.nextDue(), t0 + 70ms);

    timer->invalidate();
    EXPECT_FALSE(jobs.nextDue().has_value());
    roundMs = 100;
    EXPECT_EQ(runRound(jobs, t0 + 100ms), 0);
    EXPECT_EQ(fired.size(), 4U);
}

TEST(DelayedJobsTest, endedTimerLetsGoOfItsJobAtOnceAndMayEndItselfWhileRunning)
{
    for (const bool fromItsOwnJob : {false, true}) {
        SCOPED_TRACE(fromItsOwnJob ? "invalidated by its own job" : "handle destroyed");
        DelayedJobs jobs;
        auto held = std::make_shared<int>(0);
        std::unique_ptr<cc::platform::RepeatingTimer> timer;
        timer = jobs.addRepeating(t0 + 1ms, 1ms, [&timer, held, fromItsOwnJob] {
            ++*held;
            if (fromItsOwnJob) {
                timer->invalidate();
                ++*held; // the job is still whole while it runs
            }
        });
        const std::weak_ptr<int> watch = held;
        held.reset();
        if (fromItsOwnJob) {
            EXPECT_EQ(runRound(jobs, t0 + 1ms), 1);
        } else {
            timer.reset();
        }
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(runRound(jobs, t0 + 10ms), 0);
    }
}

} // namespace
