// Looks at whether paths exist, off the caller's thread: a look that hangs (a share whose
// server went away) holds up neither the caller nor the looks at other paths.
#include "Platform/Portable/PathPresence.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using cc::platform::PathPresence;

// A file system where "/share/..." hangs until released, "/gone" is missing and the rest is
// there; the looks run on threads the test joins.
struct Harness {
    bool exists(const std::string& path)
    {
        ++looks.at(path);
        if (path.starts_with("/share/")) {
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return release; });
        }
        return path != "/gone";
    }
    void unblock()
    {
        {
            const std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }
    // Runs the main queue until `answers` holds `path`, for at most 10 s.
    bool waitForAnswer(const std::string& path)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            mainQueue.runUntilIdle();
            if (answers.count(path) != 0) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void joinLooks()
    {
        for (auto& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
    PathPresence::Start start()
    {
        return [this](cc::platform::Job look) { threads.emplace_back(std::move(look)); };
    }
    PathPresence::Answer record()
    {
        return [this](const std::string& path, bool found) { answers[path].push_back(found); };
    }

    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue{clock};
    // Each entry is made here and only counted on from the looks' threads.
    std::map<std::string, std::atomic<int>> looks = [] {
        std::map<std::string, std::atomic<int>> counts;
        for (const char* path : {"/share/Masters", "/gone", "/here"}) {
            counts[path] = 0;
        }
        return counts;
    }();
    std::map<std::string, std::vector<bool>> answers;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> threads;
};

TEST(PathPresence, AHungLookHoldsUpNeitherTheCallerNorOtherPaths)
{
    Harness h;
    {
        PathPresence presence(
            h.mainQueue, [&h](const std::string& path) { return h.exists(path); }, h.start());
        // Asked from another thread so that a look made in line fails the test instead of hanging it.
        auto asked = std::async(std::launch::async, [&] {
            for (int redraw = 0; redraw < 3; ++redraw) {
                presence.look("/share/Masters", h.record());
            }
        });
        ASSERT_EQ(asked.wait_for(10s), std::future_status::ready) << "the caller waited on the share";
        asked.get();
        EXPECT_TRUE(presence.isLooking("/share/Masters"));

        presence.look("/gone", h.record());
        presence.look("/here", h.record());
        ASSERT_TRUE(h.waitForAnswer("/gone"));
        ASSERT_TRUE(h.waitForAnswer("/here"));
        EXPECT_EQ(h.answers["/gone"], std::vector<bool>{false});
        EXPECT_EQ(h.answers["/here"], std::vector<bool>{true});
        EXPECT_FALSE(presence.isLooking("/gone")) << "answered: the next redraw looks again";
        EXPECT_EQ(h.answers.count("/share/Masters"), 0U);

        // The share comes back: its one look answers, once.
        h.unblock();
        ASSERT_TRUE(h.waitForAnswer("/share/Masters"));
        h.joinLooks();
        h.mainQueue.runUntilIdle();
        EXPECT_EQ(h.answers["/share/Masters"], std::vector<bool>{true});
        EXPECT_EQ(h.looks.at("/share/Masters").load(), 1) << "one look per path at a time";
        EXPECT_FALSE(presence.isLooking("/share/Masters"));
    }
    EXPECT_EQ(h.mainQueue.runUntilIdle(), 0);
}

TEST(PathPresence, ALookThatEndsAfterItsOwnerIsGoneAnswersNoOne)
{
    Harness h;
    auto presence = std::make_unique<PathPresence>(
        h.mainQueue, [&h](const std::string& path) { return h.exists(path); }, h.start());
    presence->look("/share/Masters", h.record());
    presence->look("/here", h.record());
    presence.reset(); // the window closed while the share hangs
    h.unblock();
    h.joinLooks();
    h.mainQueue.runUntilIdle();
    EXPECT_TRUE(h.answers.empty());
}

} // namespace
