/*
 * Tests the format read with a time budget against a fake reader, in which one path blocks on a
 * condition variable until the test opens it. Each test passes in a lambda that shares ownership
 * of the fake, asks for a format with a budget and a callback for late results, then opens the
 * gate and watches what arrives. Ownership is shared because a hung read may still be inside the
 * fake on another thread after the asking call has returned.
 */
#include "Platform/Portable/BoundedFormatRead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace cc::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads that answer at once, except of "/share/Mix.wav", which hangs until released.
struct Reads {
    // Guards `open`, which the test thread sets while a reading thread may be waiting on it.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // Atomic, because the test reads the count while a read may still be hanging.
    std::atomic<int> ofShare{0};

    std::optional<AudioFormat> read(const std::string& path)
    {
        // Counted before the wait, so a second read would show up in the count even if it hung as
        // well.
        if (path == "/share/Mix.wav") {
            ++ofShare;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return open; });
        }
        if (path == "/home/me/notes.txt") {
            return std::nullopt;
        }
        AudioFormat format;
        format.frames = 48000;
        format.sampleRate = 48000;
        format.channels = 2;
        return format;
    }
    void release()
    {
        const std::lock_guard guard(mutex);
        open = true;
        released.notify_all();
    }
};

TEST(BoundedFormatRead, AHungReadIsWaitedForByTheBudgetOnlyAndItsFormatComesLate)
{
    auto reads = std::make_shared<Reads>();
    BoundedFormatRead formats([reads](const std::string& path, FollowLinks) { return reads->read(path); });
    const auto none = [](const std::optional<AudioFormat>&) { ADD_FAILURE() << "an answered read came late"; };

    const auto mix = formats.read("/home/me/Mix.wav", FollowLinks::none, 5s, none);
    ASSERT_TRUE(mix.answered);
    ASSERT_TRUE(mix.format);
    EXPECT_EQ(mix.format->sampleRate, 48000u);
    const auto notes = formats.read("/home/me/notes.txt", FollowLinks::none, 5s, none);
    EXPECT_TRUE(notes.answered);
    EXPECT_FALSE(notes.format);

    // The hung share: not answered after the budget, and its format is handed on once it comes.
    std::promise<std::optional<AudioFormat>> late;
    const auto start = Clock::now();
    EXPECT_FALSE(formats
                     .read("/share/Mix.wav", FollowLinks::none, 100ms,
                           [&late](const std::optional<AudioFormat>& format) { late.set_value(format); })
                     .answered);
    EXPECT_GE(Clock::now() - start, 100ms);
    // While it hangs, it is not answered at once, with no other read started.
    const auto again = Clock::now();
    // The budget is twice the 5 s limit checked next, so waiting the budget out would fail the
    // test.
    EXPECT_FALSE(formats.read("/share/Mix.wav", FollowLinks::none, 10s, none).answered);
    EXPECT_LT(Clock::now() - again, 5s);
    EXPECT_EQ(reads->ofShare.load(), 1);
    EXPECT_TRUE(formats.read("/home/me/Mix.wav", FollowLinks::none, 5s, none).answered); // others still are

    reads->release();
    auto arrived = late.get_future();
    ASSERT_EQ(arrived.wait_for(10s), std::future_status::ready);
    const auto format = arrived.get();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->channels, 2u);
    // Once it answered, it is read again.
    BoundedFormatRead::Answer read;
    const auto deadline = Clock::now() + 10s;
    // The late format can arrive a moment before the path may be read again, so unanswered tries
    // are repeated for up to 10 s.
    while (!read.answered && Clock::now() < deadline) {
        read = formats.read("/share/Mix.wav", FollowLinks::none, 5s, none);
    }
    EXPECT_TRUE(read.answered);
}

TEST(BoundedFormatRead, AFormatThatComesOnceTheReaderIsGoneIsDropped)
{
    auto reads = std::make_shared<Reads>();
    std::atomic<int> lateCalls{0};
    // Moved into the callback below, so the weak pointer expires once the last copy of that
    // callback is destroyed.
    auto threadHolds = std::make_shared<int>(0); // held by the read's thread until it ends
    const std::weak_ptr<int> threadEnded = threadHolds;
    {
        BoundedFormatRead formats([reads](const std::string& path, FollowLinks) { return reads->read(path); });
        EXPECT_FALSE(
            formats
                .read("/share/Mix.wav", FollowLinks::none, 10ms,
                      [&lateCalls, holds = std::move(threadHolds)](const std::optional<AudioFormat>&) { ++lateCalls; })
                .answered);
    }
    reads->release();
    const auto deadline = Clock::now() + 10s;
    while (!threadEnded.expired() && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Must hold before the count means anything: until the callback is gone, a late call could
    // still come.
    ASSERT_TRUE(threadEnded.expired());
    EXPECT_EQ(lateCalls.load(), 0);
}

} // namespace
} // namespace cc::platform
