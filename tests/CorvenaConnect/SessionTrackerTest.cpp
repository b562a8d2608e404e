#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SessionTrackerObservable.h"
#include "Doubles/FakeWorkspace.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using cc::DawProcess;
using cc::SessionTracker;
using cc::SessionTrackerObservable;
using cc::platform::ActivationPolicy;
using cc::platform::FileUrl;
using cc::platform::RunningApplication;
using cc::platform::WorkspaceNotification;
using Folder = std::optional<FileUrl>;

RunningApplication app(std::optional<std::string> bundleID, std::optional<std::string> name,
                       ActivationPolicy policy = ActivationPolicy::regular, std::int32_t pid = 100)
{
    return {std::move(bundleID), std::move(name), policy, pid};
}

TEST(SessionTrackerRules, LookupListKeepsOrderAndNames)
{
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue(clock);
    cc::doubles::ManualWorkQueue workQueue;
    cc::doubles::FakeWorkspace workspace;
    const SessionTracker tracker(mainQueue, workQueue, workspace);
    const auto processes =
        SessionTracker::dawProcesses({app("com.cockos.reaper", std::nullopt, ActivationPolicy::regular, 30),
                                      app("org.example.mail", "Mail", ActivationPolicy::regular, 10),
                                      app("com.apple.logic10", "Logic Pro", ActivationPolicy::regular, 20)},
                                     tracker.dawBundleIDs());
    EXPECT_EQ(processes,
              (std::vector<DawProcess>{{30, "", "com.cockos.reaper"}, {20, "Logic Pro", "com.apple.logic10"}}));
}

class SessionTrackerTest : public testing::Test {
protected:
    SessionTracker::Lookup lookup()
    {
        return [this](const std::vector<DawProcess>& processes) -> std::optional<cc::OpenSession> {
            lookups.push_back(processes);
            for (const auto& process : processes) {
                if (const auto it = folders.find(process.pid); it != folders.end()) {
                    return cc::OpenSession(it->second, process.bundleIdentifier);
                }
            }
            return std::nullopt;
        };
    }
    // Runs every waiting lookup, then the main-queue work they hand back.
    void settle()
    {
        workQueue.runAll();
        mainQueue.runUntilIdle();
    }
    SessionTracker::Observer recordInto(std::vector<Folder>& calls, const SessionTracker& observed)
    {
        return [&calls, &observed](const Folder& folder) {
            EXPECT_EQ(observed.currentSessionFolder(), folder) << "the new value is in place before observers run";
            calls.push_back(folder);
        };
    }

    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue{clock};
    cc::doubles::ManualWorkQueue workQueue;
    cc::doubles::FakeWorkspace workspace;
    std::map<std::int32_t, FileUrl> folders;
    std::vector<std::vector<DawProcess>> lookups;
    SessionTracker tracker{mainQueue, workQueue, workspace, lookup()};

    const RunningApplication reaper = app("com.cockos.reaper", "REAPER", ActivationPolicy::regular, 501);
    const FileUrl songA = FileUrl::fromPath("/home/u/Songs/A");
    const FileUrl songB = FileUrl::fromPath("/home/u/Songs/B");
};

TEST_F(SessionTrackerTest, CandidateAndTimerRules)
{
    struct Case {
        RunningApplication application;
        bool candidate;
        bool keepsTimer;
    };
    const Case cases[] = {
        {app("com.avid.ProTools", "Pro Tools"), true, true},
        {app("com.avid.ProTools.2023", "Pro Tools"), true, true},
        {app("com.cockos.reaper", std::nullopt), true, true},
        {app("com.presonus.studioone6.beta", "Studio One"), true, true},
        {app("com.avid.ProTools", "Pro Tools", ActivationPolicy::accessory), false, true},
        {app("com.avid.ProTools", "Pro Tools", ActivationPolicy::prohibited), false, true},
        {app(std::nullopt, "Pro Tools"), false, false},
        {app(std::nullopt, std::nullopt), false, false},
        {app("com.avid.protools", "Editor"), false, false},
        {app("xcom.cockos.reaper", "reaper"), false, false},
        {app("com.presonus.studioone", "Studio One"), false, false},
        {app("com.steinberg.cubase11", "Cubase 11"), false, false},
        {app("com.steinberg.cubase13", "Cubase 13"), true, true},
        {app("org.ardour.Ardour", "Ardour"), true, true},
        {app("io.lmms.LMMS", "LMMS"), true, true},
        {app("com.bitwig.BitwigStudio", "Bitwig Studio", ActivationPolicy::prohibited), false, true},
        {app("org.ardour", "Ardour"), false, false},
        {app("org.example.analyzer", "Logic Analyzer"), true, false},
        {app("org.example.suite", "AVID PRO TOOLS First"), true, false},
        {app("org.example.tools", "Pro  Tools"), false, false},
        {app("org.example.analyzer", "Logic Analyzer", ActivationPolicy::accessory), false, false},
        {app("org.example.editor", std::nullopt), false, false},
    };
    const std::vector<std::string> desktopTable{
        "com.avid.ProTools",       "com.apple.logic10",      "com.ableton.live", "com.presonus.studioone5",
        "com.presonus.studioone6", "com.steinberg.cubase12", "com.cockos.reaper"};
    ASSERT_GT(tracker.dawBundleIDs().size(), desktopTable.size());
    EXPECT_EQ(std::vector<std::string>(tracker.dawBundleIDs().begin(),
                                       tracker.dawBundleIDs().begin() + static_cast<long>(desktopTable.size())),
              desktopTable)
        << "the desktop table comes first, in its order";
    const auto& ids = tracker.dawBundleIDs();
    for (const auto& c : cases) {
        const auto label =
            c.application.bundleIdentifier.value_or("(none)") + " / " + c.application.localizedName.value_or("(none)");
        EXPECT_EQ(SessionTracker::isDawCandidate(c.application, ids), c.candidate) << label;
        EXPECT_EQ(SessionTracker::keepsPollTimerAlive(c.application, ids), c.keepsTimer) << label;
    }
}

TEST_F(SessionTrackerTest, NoDawAtStart)
{
    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));
    workspace.applications = {app("org.example.mail", "Mail")};
    tracker.start();
    settle();

    EXPECT_EQ(tracker.currentSessionFolder(), std::nullopt);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(tracker.hasPollTimer());
    EXPECT_TRUE(mainQueue.activeTimerIntervals().empty());
    EXPECT_EQ(lookups, (std::vector<std::vector<DawProcess>>{{}}));
    EXPECT_EQ(workspace.observerCount(WorkspaceNotification::didLaunchApplication), 1U);
    EXPECT_EQ(workspace.observerCount(WorkspaceNotification::didTerminateApplication), 1U);
    EXPECT_EQ(workspace.observerCount(WorkspaceNotification::didActivateApplication), 1U);
}

TEST_F(SessionTrackerTest, PollTimerFollowsTableDaws)
{
    tracker.start();
    settle();
    ASSERT_FALSE(tracker.hasPollTimer());

    folders[reaper.processIdentifier] = songA;
    workspace.applications = {reaper};
    workspace.post(WorkspaceNotification::didLaunchApplication);
    EXPECT_TRUE(tracker.hasPollTimer());
    EXPECT_EQ(mainQueue.activeTimerIntervals(), std::vector<double>{30.0});
    settle();
    EXPECT_EQ(tracker.currentSessionFolder(), songA);

    // Every refresh replaces the timer: the next poll comes 30 s after the latest one.
    mainQueue.advance(20);
    workspace.post(WorkspaceNotification::didActivateApplication);
    workQueue.runAll();
    const auto before = lookups.size();
    mainQueue.advance(29.5);
    EXPECT_EQ(workQueue.pendingCount(), 0U);
    mainQueue.advance(1);
    EXPECT_EQ(workQueue.pendingCount(), 1U) << "the poll ran a refresh";
    settle();
    EXPECT_EQ(lookups.size(), before + 1);
    EXPECT_EQ(mainQueue.activeTimerIntervals(), std::vector<double>{30.0});

    workspace.applications = {};
    workspace.post(WorkspaceNotification::didTerminateApplication);
    settle();
    EXPECT_FALSE(tracker.hasPollTimer());
    EXPECT_TRUE(mainQueue.activeTimerIntervals().empty());
    EXPECT_EQ(tracker.currentSessionFolder(), std::nullopt);
    mainQueue.advance(120);
    EXPECT_EQ(workQueue.pendingCount(), 0U) << "no polling without a DAW";
}

TEST_F(SessionTrackerTest, NameMatchesAreLookedUpButDoNotPoll)
{
    const auto logicLike = app("org.example.logic-suite", "Logic Suite", ActivationPolicy::regular, 77);
    const auto background = app("com.avid.ProTools.helper", "Pro Tools Helper", ActivationPolicy::prohibited, 78);
    workspace.applications = {logicLike};
    tracker.start();
    EXPECT_FALSE(tracker.hasPollTimer());
    workspace.applications = {background, logicLike};
    workspace.post(WorkspaceNotification::didActivateApplication);
    EXPECT_TRUE(tracker.hasPollTimer());
    settle();
    const DawProcess logicProcess{77, "Logic Suite", "org.example.logic-suite"};
    EXPECT_EQ(lookups, (std::vector<std::vector<DawProcess>>{{logicProcess}, {logicProcess}}));
}

TEST_F(SessionTrackerTest, AnnouncesEachChangeOncePerObserver)
{
    std::vector<Folder> first;
    std::vector<Folder> second;
    tracker.addObserver(recordInto(first, tracker));
    tracker.addObserver(recordInto(second, tracker));
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    settle();
    tracker.forceRefresh();
    tracker.forceRefresh();
    settle();

    folders.clear();
    tracker.forceRefresh();
    settle();
    tracker.forceRefresh();
    settle();

    folders[reaper.processIdentifier] = songA;
    tracker.forceRefresh();
    settle();

    const std::vector<Folder> expected{songA, std::nullopt, songA};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

// The session's DAW is the DAW of the process whose files gave the folder; the same folder
// found through another DAW is a change of its own.
TEST_F(SessionTrackerTest, TheSessionsDawIsThatOfTheProcessThatGaveIt)
{
    const auto ardour = app("org.ardour.Ardour", "Ardour", ActivationPolicy::regular, 600);
    std::vector<std::pair<Folder, std::string>> calls;
    tracker.addObserver([&](const Folder& folder) { calls.emplace_back(folder, tracker.currentSessionDaw()); });
    workspace.applications = {reaper, ardour};
    folders[ardour.processIdentifier] = songB;
    tracker.start();
    settle();
    folders[reaper.processIdentifier] = songA; // asked first
    tracker.forceRefresh();
    settle();
    folders.erase(reaper.processIdentifier);
    folders[ardour.processIdentifier] = songA;
    tracker.forceRefresh();
    settle();
    tracker.forceRefresh();
    settle();
    folders.clear();
    tracker.forceRefresh();
    settle();

    const std::vector<std::pair<Folder, std::string>> expected{
        {songB, "org.ardour.Ardour"}, {songA, "com.cockos.reaper"}, {songA, "org.ardour.Ardour"}, {std::nullopt, ""}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(tracker.currentSessionDaw(), "");
}

TEST_F(SessionTrackerTest, LastLookupToFinishDecides)
{
    const auto other = app("com.ableton.live", "Live", ActivationPolicy::regular, 600);
    folders[reaper.processIdentifier] = songA;
    folders[other.processIdentifier] = songB;
    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));

    workspace.applications = {reaper};
    tracker.forceRefresh();
    workspace.applications = {other};
    tracker.forceRefresh();
    ASSERT_EQ(workQueue.pendingCount(), 2U);

    workQueue.runJob(1); // the later refresh finishes first
    mainQueue.runUntilIdle();
    EXPECT_EQ(tracker.currentSessionFolder(), songB);
    workQueue.runJob(0);
    mainQueue.runUntilIdle();
    EXPECT_EQ(tracker.currentSessionFolder(), songA);
    EXPECT_EQ(calls, (std::vector<Folder>{songB, songA}));
}

// An answer that changes nothing is not sent to the main thread (an idle app's poll leaves it
// asleep), but "nothing" is what the main thread ends with, not what it holds when the
// answer comes: answers still on their way count.
TEST_F(SessionTrackerTest, OnlyAnswersThatChangeWhatTheMainThreadEndsWithAreSent)
{
    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));
    workspace.applications = {reaper};
    tracker.forceRefresh();
    workQueue.runAll();
    EXPECT_EQ(mainQueue.runUntilIdle(), 0) << "no session before, none found";

    folders[reaper.processIdentifier] = songA;
    tracker.forceRefresh();
    settle();
    tracker.forceRefresh();
    workQueue.runAll();
    EXPECT_EQ(mainQueue.runUntilIdle(), 0) << "the same session found again";

    // B, then A again, found before the main thread took B: both go.
    folders[reaper.processIdentifier] = songB;
    tracker.forceRefresh();
    workQueue.runAll();
    folders[reaper.processIdentifier] = songA;
    tracker.forceRefresh();
    workQueue.runAll();
    EXPECT_EQ(mainQueue.runUntilIdle(), 2);
    EXPECT_EQ(tracker.currentSessionFolder(), songA);
    EXPECT_EQ(calls, (std::vector<Folder>{songA, songB, songA}));
}

TEST_F(SessionTrackerTest, LateObserversHearOnlyLaterChanges)
{
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    settle();

    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));
    tracker.forceRefresh();
    settle();
    EXPECT_TRUE(calls.empty());

    folders[reaper.processIdentifier] = songB;
    tracker.forceRefresh();
    settle();
    EXPECT_EQ(calls, std::vector<Folder>{songB});
}

TEST_F(SessionTrackerTest, StopEndsPollingButLetsLookupsInFlightFinish)
{
    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    ASSERT_TRUE(tracker.hasPollTimer());

    tracker.stop();
    EXPECT_FALSE(tracker.hasPollTimer());
    EXPECT_EQ(workspace.observerCount(), 0U);
    settle();
    EXPECT_EQ(tracker.currentSessionFolder(), songA);
    EXPECT_EQ(calls, std::vector<Folder>{songA});

    const auto lookupsSoFar = lookups.size();
    workspace.post(WorkspaceNotification::didLaunchApplication);
    mainQueue.advance(300);
    EXPECT_EQ(workQueue.pendingCount(), 0U);
    EXPECT_EQ(lookups.size(), lookupsSoFar);
}

TEST_F(SessionTrackerTest, LookupOfAGoneTrackerDoesNothing)
{
    std::vector<std::vector<DawProcess>> calls;
    workspace.applications = {reaper};
    {
        SessionTracker shortLived(mainQueue, workQueue, workspace, [&calls](const auto& processes) {
            calls.push_back(processes);
            return Folder(FileUrl::fromPath("/x"));
        });
        shortLived.start();
        EXPECT_EQ(workspace.observerCount(), 3U);
    }
    EXPECT_EQ(workspace.observerCount(), 0U);
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SessionTrackerTest, ObservableMirrorsOneTurnLate)
{
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    settle();
    const auto lookupsBefore = lookups.size();

    SessionTrackerObservable observable(tracker, mainQueue);
    EXPECT_EQ(observable.currentSessionFolder(), songA) << "copied at construction";
    EXPECT_EQ(workQueue.pendingCount(), 1U) << "construction forces a refresh";

    std::vector<Folder> seenByView;
    observable.addObserver([&] { seenByView.push_back(observable.currentSessionFolder()); });
    std::vector<Folder> mirrorWhenTrackerAnnounced;
    tracker.addObserver(
        [&](const Folder&) { mirrorWhenTrackerAnnounced.push_back(observable.currentSessionFolder()); });

    folders[reaper.processIdentifier] = songB;
    settle();
    EXPECT_EQ(lookups.size(), lookupsBefore + 1);
    EXPECT_EQ(mirrorWhenTrackerAnnounced, std::vector<Folder>{songA}) << "still the old value in the same turn";
    EXPECT_EQ(observable.currentSessionFolder(), songB);

    folders.clear();
    tracker.forceRefresh();
    settle();
    EXPECT_EQ(observable.currentSessionFolder(), std::nullopt);
    EXPECT_EQ(seenByView, (std::vector<Folder>{songB, std::nullopt}));
}

TEST_F(SessionTrackerTest, ObservableStartsAbsentWhenTrackerHasNothing)
{
    std::optional<SessionTrackerObservable> observable;
    observable.emplace(tracker, mainQueue);
    EXPECT_EQ(observable->currentSessionFolder(), std::nullopt);

    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    settle(); // the forced refresh already saw nothing; this lookup finds nothing new
    EXPECT_EQ(observable->currentSessionFolder(), std::nullopt);
    tracker.forceRefresh();
    settle();
    EXPECT_EQ(observable->currentSessionFolder(), songA);

    // A bridge that is gone ignores an announcement still on its way to it.
    tracker.addObserver([&](const Folder&) { observable.reset(); });
    folders[reaper.processIdentifier] = songB;
    tracker.forceRefresh();
    settle();
    EXPECT_FALSE(observable.has_value());
    EXPECT_EQ(tracker.currentSessionFolder(), songB);
}

} // namespace
