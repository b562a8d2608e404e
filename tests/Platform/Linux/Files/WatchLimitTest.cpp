#include "Platform/Linux/Files/WatchLimit.h"

#include <gtest/gtest.h>

using cc::platform::linux_backend::suggestedWatchLimit;
using cc::platform::linux_backend::watchLimitRemedy;

namespace {

TEST(WatchLimitTest, SuggestedLimitLeavesRoomForWhatWasNotWatchedAndForOtherPrograms)
{
    struct Case {
        std::optional<std::size_t> current;
        std::size_t unwatched;
        std::size_t suggested;
    };
    const Case cases[] = {
        {8192, 2000, 524288}, // an old default: the common generous value
        {std::nullopt, 10, 524288}, // unknown
        {1048576, 100, 2097152}, // already generous: twice as much
        {1048576, 1'000'000, 3048576}, // a huge tree: room for all of it twice over
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suggestedWatchLimit(c.current, c.unwatched), c.suggested)
            << c.current.value_or(0) << " " << c.unwatched;
    }
}

TEST(WatchLimitTest, RemedyGivesTheCommandForNowAndTheLineThatKeepsIt)
{
    const auto remedy = watchLimitRemedy(524288);
    EXPECT_NE(remedy.find("sudo sysctl fs.inotify.max_user_watches=524288 "), std::string::npos) << remedy;
    EXPECT_NE(remedy.find("echo fs.inotify.max_user_watches=524288 | sudo tee /etc/sysctl.d/90-corvena-connect.conf"),
              std::string::npos)
        << remedy;
}

} // namespace
