#include "Platform/Linux/Processes/ProcWorkspace.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using cc::platform::ActivationPolicy;
using cc::platform::RunningApplication;
using cc::platform::WorkspaceNotification;
using cc::platform::linux_backend::ProcWorkspace;

const RunningApplication* findPid(const std::vector<RunningApplication>& applications, std::int32_t pid)
{
    for (const auto& application : applications) {
        if (application.processIdentifier == pid) {
            return &application;
        }
    }
    return nullptr;
}

bool listedAs(const ProcWorkspace& workspace, std::int32_t pid, const char* bundleIdentifier)
{
    const auto applications = workspace.runningApplications();
    const auto* application = findPid(applications, pid);
    return application && application->bundleIdentifier == bundleIdentifier;
}

TEST(ProcWorkspace, ListsOwnProcess)
{
    const ProcWorkspace workspace;
    const auto applications = workspace.runningApplications();
    const auto* self = findPid(applications, ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->localizedName, "ProcWorkspaceIntegrationTest");
    EXPECT_EQ(self->bundleIdentifier, std::nullopt);
    EXPECT_EQ(self->activationPolicy, ActivationPolicy::prohibited);
    EXPECT_TRUE(std::is_sorted(applications.begin(), applications.end(),
                               [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; }));
}

TEST(ProcWorkspace, IdentifiesReaper)
{
    const cc::testsupport::TempDir dir;
    const auto reaper = cc::testsupport::ChildProcess(cc::testsupport::reaperStandIn(dir.path()), {"600"});
    ASSERT_GT(reaper.pid(), 0);
    const ProcWorkspace workspace;
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return listedAs(workspace, reaper.pid(), "com.cockos.reaper"); }));
    const auto applications = workspace.runningApplications();
    const auto* application = findPid(applications, reaper.pid());
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->activationPolicy, ActivationPolicy::regular);
    EXPECT_EQ(application->localizedName.value_or(""), "reaper");
}

// Other processes of the same user (tests running in parallel, a real REAPER) may come and
// go meanwhile, so each notice is checked against what the listing shows for our child.
TEST(ProcWorkspace, AnnouncesLaunchAndTermination)
{
    const cc::testsupport::TempDir dir;
    const auto executable = cc::testsupport::reaperStandIn(dir.path());
    ProcWorkspace workspace; // default options: what the app runs with
    std::int32_t childPid = 0;
    bool launchSeen = false;
    bool endSeen = false;
    int terminations = 0;
    workspace.addObserver(WorkspaceNotification::didLaunchApplication, [&] {
        launchSeen = launchSeen || (childPid > 0 && listedAs(workspace, childPid, "com.cockos.reaper"));
    });
    const auto token = workspace.addObserver(WorkspaceNotification::didTerminateApplication, [&] {
        ++terminations;
        endSeen = endSeen || (childPid > 0 && findPid(workspace.runningApplications(), childPid) == nullptr);
    });

    auto reaper = std::make_unique<cc::testsupport::ChildProcess>(executable, std::vector<std::string>{"600"});
    childPid = reaper->pid();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return launchSeen; }, std::chrono::seconds(10)))
        << "a launch must be noticed within 10 s";
    std::cout
        << "launch noticed after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms\n";

    // The end of a known application is told (by its pidfd, without waiting for the next scan:
    // shown below, where no scan runs).
    reaper.reset();
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return endSeen; }, std::chrono::seconds(30)));

    // A removed observer is not called any more.
    workspace.removeObserver(token);
    const int terminationsSoFar = terminations;
    cc::testsupport::ChildProcess again(executable, {"600"});
    childPid = again.pid();
    launchSeen = false;
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return launchSeen; }, std::chrono::seconds(10)));
    again.kill();
    cc::testsupport::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(terminations, terminationsSoFar);
}

TEST(ProcWorkspace, ApplicationsRunningBeforeObservingAreWatchedForExit)
{
    const cc::testsupport::TempDir dir;
    auto reaper = std::make_unique<cc::testsupport::ChildProcess>(cc::testsupport::reaperStandIn(dir.path()),
                                                                  std::vector<std::string>{"600"});
    const auto pid = reaper->pid();
    ProcWorkspace workspace({std::chrono::hours(1), false}); // no scans: only the pidfd can tell
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return listedAs(workspace, pid, "com.cockos.reaper"); }));
    bool endSeen = false;
    workspace.addObserver(WorkspaceNotification::didTerminateApplication,
                          [&] { endSeen = endSeen || findPid(workspace.runningApplications(), pid) == nullptr; });
    reaper.reset();
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return endSeen; }, std::chrono::seconds(30)));
}

// A listing asked for puts the next scan off by a whole interval; what it shows changed is
// still announced, once the caller is done.
TEST(ProcWorkspace, ChangesAListingAskedForShowsAreAnnounced)
{
    const cc::testsupport::TempDir dir;
    ProcWorkspace workspace({std::chrono::hours(1), false}); // no scan comes: only the listing can tell
    int launches = 0;
    workspace.addObserver(WorkspaceNotification::didLaunchApplication, [&] { ++launches; });
    auto reaper = std::make_unique<cc::testsupport::ChildProcess>(cc::testsupport::reaperStandIn(dir.path()),
                                                                  std::vector<std::string>{"600"});
    const auto pid = reaper->pid();
    bool listed = false;
    ASSERT_TRUE(cc::testsupport::waitUntil([&] {
        listed = listed || listedAs(workspace, pid, "com.cockos.reaper");
        return listed && launches > 0;
    }));
    bool endSeen = false;
    workspace.addObserver(WorkspaceNotification::didTerminateApplication,
                          [&] { endSeen = endSeen || findPid(workspace.runningApplications(), pid) == nullptr; });
    reaper.reset();
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return endSeen; }, std::chrono::seconds(30)));
}

} // namespace
