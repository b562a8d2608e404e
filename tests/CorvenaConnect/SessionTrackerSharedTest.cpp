// The process-wide tracker over an installed platform: its lookups (which may wait on lsof or
// on a DAW's files) go to a queue of their own, never to the utility queue that the copies and
// the writer checks share.
#include "CorvenaConnect/SessionTracker.h"
#include "Doubles/FakeWorkspace.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Platform/Platform.h"

#include <gtest/gtest.h>

namespace {

TEST(SessionTrackerShared, LooksUpOnTheSessionLookupQueueNotTheUtilityQueue)
{
    static cc::doubles::ManualClock clock;
    auto platform = std::make_unique<cc::platform::Platform>();
    auto utility = std::make_unique<cc::doubles::ManualWorkQueue>();
    auto lookups = std::make_unique<cc::doubles::ManualWorkQueue>();
    const auto* utilityQueue = utility.get();
    const auto* lookupQueue = lookups.get();
    platform->mainQueue = std::make_unique<cc::doubles::ManualMainQueue>(clock);
    platform->utilityQueue = std::move(utility);
    platform->sessionLookupQueue = std::move(lookups);
    platform->workspace = std::make_unique<cc::doubles::FakeWorkspace>();
    cc::platform::install(std::move(platform));

    auto& tracker = cc::SessionTracker::shared();
    tracker.forceRefresh();
    tracker.forceRefresh();
    EXPECT_EQ(lookupQueue->pendingCount(), 2U);
    EXPECT_EQ(utilityQueue->pendingCount(), 0U);
}

} // namespace
