#include "Platform/Portable/BoundedPresence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace cc::platform {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Looks that answer at once, except at "/share", which hangs until released.
struct Looks {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> atShare{0};

    bool exists(const std::string& path)
    {
        if (path == "/share") {
            ++atShare;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return open; });
            return true;
        }
        return path != "/gone";
    }
    void release()
    {
        const std::lock_guard guard(mutex);
        open = true;
        released.notify_all();
    }
};

TEST(BoundedPresence, AHungLookIsUnknownWithinTheBudgetAndIsNotStartedTwice)
{
    auto looks = std::make_shared<Looks>();
    BoundedPresence presence([looks](const std::string& path) { return looks->exists(path); });

    EXPECT_THAT(presence.look({"/home/me/Masters", "/gone"}, 5s), ElementsAre(true, false));
    // The hung share is unknown after the budget; the others are answered.
    EXPECT_THAT(presence.look({"/gone", "/share", "/home/me/Masters"}, 500ms), ElementsAre(false, std::nullopt, true));
    // While its look hangs, it is unknown at once, with no other look started.
    EXPECT_THAT(presence.look({"/share"}, 10s), ElementsAre(std::nullopt));
    EXPECT_EQ(looks->atShare.load(), 1);

    // Once it answers, it is looked at again.
    looks->release();
    std::vector<std::optional<bool>> found;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (found != std::vector<std::optional<bool>>{true} && std::chrono::steady_clock::now() < deadline) {
        found = presence.look({"/share"}, 5s);
        std::this_thread::sleep_for(1ms); // the hung look is finishing: let it
    }
    EXPECT_THAT(found, ElementsAre(true));
}

} // namespace
} // namespace cc::platform
