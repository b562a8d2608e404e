// `corvena-connect-service status` (and `status --json`) while 10,000 files wait to be
// finished, from the helper's start until it has printed the report and ended, against
// starting `/bin/true` (the cost of any helper process) in the same run: alternating rounds,
// medians, printed in milliseconds and as a ratio (the goal: under 20 ms).
#include "BenchSupport.h"
#include "CorvenaConnect/BounceAlertController.h"
#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SettingsStore.h"
#include "CorvenaConnect/StatusReport.h"
#include "CorvenaConnect/UpdateChecker.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/FakeFileWriterCheck.h"
#include "Doubles/FakeWorkspace.h"
#include "Doubles/ImmediateWorkQueue.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/RecordingUrlOpener.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedUrlSession.h"
#include "Doubles/ScriptedUser.h"
#include "Platform/Linux/Services/ServiceRequestAnswer.h"
#include "Platform/Linux/Services/ServicesSocket.h"
#include "Platform/Portable/NotificationCenter.h"

#include <QCoreApplication>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace linux_backend = cc::platform::linux_backend;
namespace ef = cc::platform::eventflags;

namespace {

constexpr std::size_t waitingFiles = 10'000;
using Clock = std::chrono::steady_clock;

class StatusOfComponents final : public cc::platform::InstanceRequestHandler {
public:
    explicit StatusOfComponents(std::function<cc::StatusSources()> sources) : sources_(std::move(sources)) {}
    std::string statusReport() override { return cc::statusReport(sources_()).dump(); }
    void showPreferences() override {}

private:
    std::function<cc::StatusSources()> sources_;
};

// Starts `argv` with its output thrown away and runs the event loop until it ends; its time
// in milliseconds, or a negative number when it failed.
double timedRun(std::vector<std::string> argv)
{
    std::vector<char*> pointers;
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? milliseconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const fs::path root = fs::temp_directory_path() / ("corvena-status-bench-" + std::to_string(getpid()));
    const fs::path runtime = root / "run";
    const fs::path session = root / "Session";
    fs::create_directories(session);
    fs::create_directories(runtime / "corvena-connect");
    fs::permissions(runtime / "corvena-connect", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    QCoreApplication app(argc, argv);
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue{clock};
    cc::doubles::ImmediateWorkQueue utility;
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    cc::doubles::FakeWorkspace workspace;
    cc::doubles::FakeEventStreams streams;
    cc::doubles::FakeFileWriterCheck writers;
    cc::doubles::ScriptedUser user;
    cc::doubles::FakeApplication application;
    cc::doubles::RecordingUserNotifications userNotifications;
    cc::platform::NotificationCenter notificationCenter;
    cc::doubles::FakeBundle bundle;
    cc::doubles::ScriptedUrlSession urlSession;
    cc::doubles::RecordingUrlOpener urlOpener;
    const auto sessionFolder = cc::platform::FileUrl::fromPath(session.string());
    cc::SessionTracker tracker{mainQueue, utility, workspace,
                               [&](const std::vector<cc::DawProcess>&) { return sessionFolder; }};
    cc::BounceWatcher watcher{{mainQueue, clock, streams, cc::BounceWatcher::settingsOf(settings), &utility, &writers}};
    cc::BounceAlertController alerts{settings,           user,    user,      application, userNotifications,
                                     notificationCenter, utility, mainQueue, bundle};
    cc::UpdateChecker updates{defaults, urlSession, mainQueue, user, application, urlOpener, bundle, clock};
    workspace.applications = {
        {"com.cockos.reaper", "reaper", cc::platform::ActivationPolicy::regular, 4242, std::nullopt}};
    tracker.start();
    mainQueue.runUntilIdle();
    watcher.update(tracker.currentSessionFolder(), std::nullopt);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < waitingFiles; ++i) {
        const fs::path file = session / ("Stem " + std::to_string(i) + " - Mix.wav");
        std::ofstream(file) << "RIFF";
        paths.push_back(file.string());
    }
    if (!streams.deliver(paths, std::vector<std::uint32_t>(paths.size(), ef::itemCreated | ef::itemIsFile))
        || watcher.watchingPaths().size() != waitingFiles) {
        std::fprintf(stderr, "the files are not waiting (%zu)\n", watcher.watchingPaths().size());
        return 1;
    }

    StatusOfComponents handler{
        [&] { return cc::StatusSources{tracker, watcher, alerts, updates, "1.0.0", "settings", "standard error"}; }};
    auto acquisition = linux_backend::ServicesSocket::tryAcquire(runtime / "corvena-connect" / "services.sock");
    if (!acquisition.socket) {
        std::fprintf(stderr, "no socket: %s\n", acquisition.message.c_str());
        return 1;
    }
    acquisition.socket->start([&handler](const linux_backend::ServicesSocket::Request& request) {
        return linux_backend::answerServiceRequest(nullptr, request.bytes, request.oversized, {}, &handler);
    });

    std::vector<double> text;
    std::vector<double> json;
    std::vector<double> peer;
    for (int round = 0; round < rounds; ++round) {
        text.push_back(timedRun({CC_HELPER_EXECUTABLE, "status"}));
        json.push_back(timedRun({CC_HELPER_EXECUTABLE, "status", "--json"}));
        peer.push_back(timedRun({"/bin/true"}));
        if (text.back() < 0 || json.back() < 0 || peer.back() < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }
    acquisition.socket.reset();
    fs::remove_all(root);

    const double textMedian = bench::median(text);
    const double jsonMedian = bench::median(json);
    const double peerMedian = bench::median(peer);
    std::printf("%zu files waiting to be finished, %d alternating rounds, medians\n", waitingFiles, rounds);
    std::printf("status %.2f ms   status --json %.2f ms   /bin/true %.2f ms   ratio %.1f / %.1f (%s)\n", textMedian,
                jsonMedian, peerMedian, textMedian / peerMedian, jsonMedian / peerMedian,
                textMedian < 20 && jsonMedian < 20 ? "goal met: under 20 ms" : "goal missed: 20 ms");
    return 0;
}
