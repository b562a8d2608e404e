#include "Platform/Linux/ProcWorkspace.h"
#include "Doubles/ChildProcess.h"
#include "Doubles/TempDir.h"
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

// A stand-in for REAPER: /bin/sleep started under the executable name `reaper`.
std::string reaperExecutable(const cc::doubles::TempDir& dir)
{
    const auto path = dir.path() / "bin" / "reaper";
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink("/bin/sleep", path);
    return path.string();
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
    EXPECT_TRUE(std::is_sorted(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
        return a.processIdentifier < b.processIdentifier;
    }));
}

TEST(ProcWorkspace, IdentifiesReaper)
{
    const cc::doubles::TempDir dir;
    const auto reaper = cc::doubles::ChildProcess(reaperExecutable(dir), {"600"});
    ASSERT_GT(reaper.pid(), 0);
    const ProcWorkspace workspace;
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return listedAs(workspace, reaper.pid(), "com.cockos.reaper"); }));
    const auto applications = workspace.runningApplications();
    const auto* application = findPid(applications, reaper.pid());
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->activationPolicy, ActivationPolicy::regular);
    EXPECT_EQ(application->localizedName.value_or(""), "reaper");
}

TEST(ProcWorkspace, AnnouncesLaunchAndTermination)
{
    const cc::doubles::TempDir dir;
    const auto executable = reaperExecutable(dir);
    ProcWorkspace workspace; // default options: what the app runs with
    int launches = 0;
    int terminations = 0;
    workspace.addObserver(WorkspaceNotification::didLaunchApplication, [&] { ++launches; });
    const auto token = workspace.addObserver(WorkspaceNotification::didTerminateApplication, [&] { ++terminations; });

    auto reaper = std::make_unique<cc::doubles::ChildProcess>(executable, std::vector<std::string>{"600"});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return launches > 0; }, std::chrono::seconds(8)))
        << "a launch must be noticed within a few seconds";
    const auto noticedAfter = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(listedAs(workspace, reaper->pid(), "com.cockos.reaper")) << "listed when the notice arrives";
    EXPECT_EQ(launches, 1);
    std::cout << "launch noticed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(noticedAfter).count() << " ms\n";

    // The end of a known application is told by its pidfd, without waiting for the next scan.
    const auto pid = reaper->pid();
    reaper.reset();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return terminations > 0; }, std::chrono::seconds(8)));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2));
    EXPECT_EQ(findPid(workspace.runningApplications(), pid), nullptr);

    // No observers for termination left: nothing more arrives there.
    workspace.removeObserver(token);
    cc::doubles::ChildProcess again(executable, {"600"});
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return launches > 1; }, std::chrono::seconds(8)));
    again.kill();
    cc::testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(terminations, 1);
}

TEST(ProcWorkspace, ProcessesRunningBeforeObservingAreNotAnnounced)
{
    const cc::doubles::TempDir dir;
    const cc::doubles::ChildProcess reaper(reaperExecutable(dir), {"600"});
    ProcWorkspace warmup;
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return listedAs(warmup, reaper.pid(), "com.cockos.reaper"); }));

    ProcWorkspace workspace({std::chrono::milliseconds(100), false});
    int launches = 0;
    workspace.addObserver(WorkspaceNotification::didLaunchApplication, [&] { ++launches; });
    cc::testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(launches, 0);
}

} // namespace
