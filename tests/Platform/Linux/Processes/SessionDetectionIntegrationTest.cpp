#include "CorvenaConnect/SessionTracker.h"
#include "Doubles/ChildProcess.h"
#include "Doubles/TempDir.h"
#include "Platform/Linux/Processes/ProcWorkspace.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Platform/ThreadPool.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using cc::platform::FileUrl;

// The tracker on the real main queue, utility queue and /proc list, following a stand-in
// REAPER that holds a session document open. (Whether the poll timer is gone at the end
// depends on other DAW-like processes of this user, so it is left to the unit tests.)
TEST(SessionDetection, FollowsAReaperStandIn)
{
    const cc::doubles::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    const auto document = dir.writeFile(root / "Projects" / "Night Drive" / "Night Drive.rpp", "<REAPER_PROJECT>");
    const auto executable = cc::doubles::reaperStandIn(root);

    cc::platform::linux_backend::QtMainQueue mainQueue;
    cc::platform::linux_backend::ProcWorkspace workspace;
    std::vector<std::optional<FileUrl>> announced;
    {
        cc::platform::ThreadPool utilityQueue(2);
        cc::SessionTracker tracker(mainQueue, utilityQueue, workspace);
        tracker.addObserver([&](const std::optional<FileUrl>& folder) { announced.push_back(folder); });
        tracker.start();

        auto reaper = std::make_unique<cc::doubles::ChildProcess>(
            cc::doubles::holdingFilesOpen({document.string()}, executable));
        const auto expected = FileUrl::fromPath((root / "Projects" / "Night Drive").string());
        ASSERT_TRUE(cc::testsupport::waitUntil([&] { return tracker.currentSessionFolder() == expected; },
                                               std::chrono::seconds(10)));
        EXPECT_TRUE(tracker.hasPollTimer());

        reaper.reset();
        ASSERT_TRUE(cc::testsupport::waitUntil([&] { return !tracker.currentSessionFolder().has_value(); },
                                               std::chrono::seconds(10)));
        EXPECT_EQ(announced, (std::vector<std::optional<FileUrl>>{expected, std::nullopt}));
        tracker.stop();
    }
}

} // namespace
