#include "CorvenaConnect/BounceWatcher.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/RecordingUserNotifications.h"

#include <gtest/gtest.h>

using cc::BounceWatcher;
using cc::platform::FileUrl;
using cc::platform::NotWatchedLiveNotice;

namespace {

// The watcher tells the user of folders its stream cannot watch live.
class BounceWatcherNoticeTest : public ::testing::Test {
protected:
    static NotWatchedLiveNotice notice(std::vector<std::string> paths)
    {
        return NotWatchedLiveNotice{std::move(paths), 2.0, "To watch them live, run: sudo sysctl x=1"};
    }

    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue queue{clock};
    cc::doubles::FakeEventStreams streams;
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    cc::doubles::RecordingUserNotifications notifications;
    BounceWatcher watcher{{queue, clock, streams, BounceWatcher::settingsOf(settings)}};
    void SetUp() override { watcher.setUserNotifications(&notifications); }
};

TEST_F(BounceWatcherNoticeTest, UserIsToldOncePerRunWhatIsNotWatchedLiveAndWhatToDo)
{
    watcher.update(FileUrl::fromPath("/music/Session A"), std::nullopt);
    ASSERT_TRUE(streams.tellNotWatchedLive(notice({"/music/Session A/Stems", "/music/Session A/Mixes"})));
    ASSERT_EQ(notifications.requests().size(), 1U);
    const auto request = notifications.requests()[0];
    EXPECT_EQ(request.title, "Some folders aren't watched live");
    EXPECT_EQ(request.body,
              "The system's limit on watched folders was reached. New files in /music/Session A/Stems, "
              "/music/Session A/Mixes are found by looking every 2 seconds instead. To watch them live, "
              "run: sudo sysctl x=1");

    // More folders of the same stream, and the next session's stream: nothing more.
    ASSERT_TRUE(streams.tellNotWatchedLive(notice({"/music/Session A/Stems", "/music/Session A/Mixes", "/x"})));
    watcher.update(FileUrl::fromPath("/music/Session B"), std::nullopt);
    ASSERT_TRUE(streams.tellNotWatchedLive(notice({"/music/Session B/Stems"})));
    EXPECT_EQ(notifications.requests().size(), 1U);
}

TEST_F(BounceWatcherNoticeTest, LongListsNameThreeFoldersAndCountTheRest)
{
    watcher.update(FileUrl::fromPath("/s"), std::nullopt);
    ASSERT_TRUE(streams.tellNotWatchedLive(notice({"/s/a", "/s/b", "/s/c", "/s/d", "/s/e"})));
    ASSERT_EQ(notifications.requests().size(), 1U);
    EXPECT_NE(notifications.requests()[0].body.find("New files in /s/a, /s/b, /s/c and 2 more are found"),
              std::string::npos)
        << notifications.requests()[0].body;
}

TEST_F(BounceWatcherNoticeTest, NoticeOfAStoppedWatcherIsDroppedAndTheNextOneStillTold)
{
    watcher.update(FileUrl::fromPath("/s"), std::nullopt);
    const auto handler = streams.last().notWatchedLive;
    ASSERT_TRUE(handler);
    watcher.stop();
    handler(notice({"/s/a"})); // already on the main queue when the watcher stopped
    EXPECT_TRUE(notifications.requests().empty());

    watcher.update(FileUrl::fromPath("/s"), std::nullopt);
    ASSERT_TRUE(streams.tellNotWatchedLive(notice({"/s/a"})));
    EXPECT_EQ(notifications.requests().size(), 1U);
}

} // namespace
