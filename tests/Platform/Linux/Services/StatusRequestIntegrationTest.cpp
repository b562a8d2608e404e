// `corvena-connect-service status` against the services socket served in this process, over
// components with a session, a polled folder, two files still settling and one copy done: what
// a person reads and what a script parses; and no app is started when none runs.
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
#include "Support/TempDir.h"
#include "Platform/Linux/Services/ServiceRequestAnswer.h"
#include "Platform/Linux/Services/ServicesClient.h"
#include "Platform/Linux/Services/ServicesSocket.h"
#include "Platform/Log.h"
#include "Platform/Portable/NotificationCenter.h"
#include "Support/QtEventLoop.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <regex>

namespace cc::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace ef = platform::eventflags;

// The processes whose parent is this one, over all its threads.
std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) {
            children.push_back(pid);
        }
    }
    return children;
}

struct HelperRun {
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

// The report the app's delegate gives, over these components.
class StatusOfComponents final : public InstanceRequestHandler {
public:
    explicit StatusOfComponents(std::function<StatusSources()> sources) : sources_(std::move(sources)) {}
    std::string statusReport() override { return cc::statusReport(sources_()).dump(); }
    void showPreferences() override { ++shown; }
    int shown = 0;

private:
    std::function<StatusSources()> sources_;
};

class StatusRequestIntegrationTest : public ::testing::Test {
protected:
    StatusRequestIntegrationTest()
    {
        ::mkdir(folder().c_str(), 0700);
        auto acquisition = ServicesSocket::tryAcquire(folder() / servicesSocketName);
        EXPECT_EQ(acquisition.status, ServicesSocket::Status::acquired) << acquisition.message;
        socket = std::move(acquisition.socket);
        if (socket) {
            socket->start([this](const ServicesSocket::Request& request) {
                return answerServiceRequest(nullptr, request.bytes, request.oversized, {}, &handler);
            });
        }
    }

    fs::path folder() const { return runtime.path() / "corvena-connect"; }

    HelperRun runHelper(const QStringList& arguments, const fs::path& runtimeDir) const
    {
        QProcess helper;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeDir.string()));
        // The person's own time zone: central European time, one hour ahead of UTC in winter.
        env.insert(QStringLiteral("TZ"), QStringLiteral("CET-1"));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(CC_HELPER_EXECUTABLE), arguments);
        EXPECT_TRUE(testsupport::waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 30s));
        return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1,
                helper.readAllStandardOutput().toStdString(), helper.readAllStandardError().toStdString()};
    }

    testsupport::TempDir runtime;
    testsupport::TempDir files;
    doubles::ManualClock clock;
    doubles::ManualMainQueue mainQueue{clock};
    doubles::ImmediateWorkQueue utility;
    doubles::InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    doubles::FakeWorkspace workspace;
    doubles::FakeEventStreams streams;
    doubles::FakeFileWriterCheck writers;
    doubles::ScriptedUser user;
    doubles::FakeApplication application;
    doubles::RecordingUserNotifications userNotifications;
    NotificationCenter notificationCenter;
    doubles::FakeBundle bundle;
    doubles::ScriptedUrlSession urlSession;
    doubles::RecordingUrlOpener urlOpener;
    std::optional<FileUrl> sessionFound;
    SessionTracker tracker{mainQueue, utility, workspace,
                           [this](const std::vector<DawProcess>&) { return sessionFound; }};
    BounceWatcher watcher{{mainQueue, clock, streams, BounceWatcher::settingsOf(settings), &utility, &writers}};
    BounceAlertController alerts{settings,           user,    user,      application, userNotifications,
                                 notificationCenter, utility, mainQueue, bundle};
    UpdateChecker updates{defaults, urlSession, mainQueue, user, application, urlOpener, bundle, clock};
    StatusOfComponents handler{[this] {
        return StatusSources{tracker,         watcher, alerts,
                             updates,         "1.2.3", "/home/me/.config/Corvena/Corvena Connect.conf",
                             "standard error"};
    }};
    std::unique_ptr<ServicesSocket> socket;
};

TEST_F(StatusRequestIntegrationTest, ThePersonAndTheScriptAreToldWhatTheAppIsDoing)
{
    ASSERT_TRUE(socket);
    const auto session = files.makeDir("Song Session").string();
    const auto share = files.makeDir("Share Exports").string();
    const auto masters = files.makeDir("Masters").string();
    // Two processes of one DAW, under the name the executable has (as on Linux): the report
    // names the DAW as the app knows it.
    workspace.applications = {{"com.cockos.reaper", "reaper", ActivationPolicy::regular, 4242, std::nullopt},
                              {"com.cockos.reaper", "reaper", ActivationPolicy::regular, 4243, std::nullopt}};
    sessionFound = FileUrl::fromPath(session);
    tracker.start();
    mainQueue.runUntilIdle();
    watcher.update(tracker.currentSessionFolder(), share);
    streams.setPolled({{share, "nfs file system"}});
    const auto first = files.writeFile("Song Session/Mix A.wav", "aaaa").string();
    // A name with a line break and a right-to-left override (shown as is, it would read "vaw.B").
    const auto second = files.writeFile("Share Exports/Mix\nB\u202ewav.\u202c.wav", "bbbb").string();
    ASSERT_TRUE(streams.deliver({first, second}, {ef::itemCreated | ef::itemIsFile, ef::itemCreated | ef::itemIsFile}));
    const auto copied = files.writeFile("Song Session/Stem.wav", "cccc");
    alerts.performCopy(FileUrl::fromPath(copied.string()), FileUrl::fromPath(masters + "/Stem.wav"),
                       {platform::Uuid::random(), "Masters", masters}, CopyMode::createNew);
    mainQueue.runUntilIdle();
    defaults.setDate(UpdateChecker::lastCheckKey, std::chrono::system_clock::from_time_t(1'767'225'600)); // 2026-01-01

    const auto json = runHelper({QStringLiteral("status"), QStringLiteral("--json")}, runtime.path());
    ASSERT_EQ(json.exitCode, 0) << json.standardError;
    ASSERT_EQ(std::count(json.standardOutput.begin(), json.standardOutput.end(), '\n'), 1) << "one line";
    EXPECT_EQ(json.standardOutput.find("\u202e"), std::string::npos) << "the override is escaped";
    EXPECT_NE(json.standardOutput.find("\\u202e"), std::string::npos) << json.standardOutput;
    const auto report = nlohmann::json::parse(json.standardOutput);
    EXPECT_EQ(report["running"], true);
    EXPECT_EQ(report["version"], "1.2.3");
    EXPECT_EQ(report["session"]["folder"], session);
    EXPECT_EQ(report["session"]["daws"],
              nlohmann::json::parse(R"([{"name":"REAPER","pid":4242},{"name":"REAPER","pid":4243}])"));
    EXPECT_EQ(report["watchedFolders"],
              nlohmann::json::array({{{"path", session}, {"mode", "live"}},
                                     {{"path", share}, {"mode", "polled"}, {"reason", "nfs file system"}}}));
    EXPECT_EQ(report["waitingForStability"], nlohmann::json::array({second, first})); // in path order
    EXPECT_EQ(report["waitingForStabilityCount"], 2);
    EXPECT_EQ(report["promptQueueCount"], 0);
    EXPECT_EQ(report["promptQueue"], nlohmann::json::array());
    EXPECT_EQ(report["lastCopy"]["source"], copied.string());
    EXPECT_EQ(report["lastCopy"]["destination"], masters + "/Stem.wav");
    EXPECT_EQ(report["lastCopy"]["result"], "copied");
    EXPECT_EQ(report["updateCheck"]["lastDate"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(report["updateCheck"]["result"], nullptr);
    EXPECT_EQ(report["settings"], "/home/me/.config/Corvena/Corvena Connect.conf");
    EXPECT_EQ(report["log"], "standard error");

    const auto human = runHelper({QStringLiteral("status")}, runtime.path());
    ASSERT_EQ(human.exitCode, 0) << human.standardError;
    for (const char* control : {"\u202e", "\u202c"}) {
        EXPECT_EQ(human.standardOutput.find(control), std::string::npos) << human.standardOutput;
    }
    const std::string expected = "Corvena Connect 1.2.3\n"
                                 "DAW: REAPER\n"
                                 "Session folder: "
        + session
        + "\n"
          "Watched folders:\n"
          "  "
        + session
        + " — live\n"
          "  "
        + share
        + " — polled (nfs file system)\n"
          "Waiting until finished: 2\n"
          "  "
        + escapedLogText(second)
        + "\n"
          "  "
        + first
        + "\n"
          "Waiting in the prompt queue: none\n"
          "Last copy: "
        + copied.string() + " → " + masters + "/Stem.wav: copied (";
    EXPECT_EQ(human.standardOutput.substr(0, expected.size()), expected) << human.standardOutput;
    // The copy's time, in local time with its zone.
    const auto copyLine = human.standardOutput.find("/Stem.wav: copied (");
    ASSERT_NE(copyLine, std::string::npos);
    const auto copyTime =
        human.standardOutput.substr(copyLine + 19, human.standardOutput.find(')', copyLine) - copyLine - 19);
    EXPECT_TRUE(std::regex_match(copyTime, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d CET)"))) << copyTime;
    EXPECT_NE(human.standardOutput.find("Update check: last on 2026-01-01 01:00:00 CET\n"
                                        "Settings: /home/me/.config/Corvena/Corvena Connect.conf\n"
                                        "Log: standard error\n"),
              std::string::npos)
        << human.standardOutput;
}

// A burst of files being waited on is counted in full and named in part: the answer stays small.
TEST_F(StatusRequestIntegrationTest, ABurstIsCountedAndNamedInPart)
{
    ASSERT_TRUE(socket);
    const auto folder = files.makeDir("Burst").string();
    watcher.update(FileUrl::fromPath(folder), std::nullopt);
    std::vector<std::string> paths;
    for (int i = 0; i < 250; ++i) {
        paths.push_back(files.writeFile("Burst/" + std::to_string(1000 + i) + ".wav", "x").string());
    }
    ASSERT_TRUE(streams.deliver(paths, std::vector<std::uint32_t>(paths.size(), ef::itemCreated | ef::itemIsFile)));

    const auto json = runHelper({QStringLiteral("status"), QStringLiteral("--json")}, runtime.path());
    ASSERT_EQ(json.exitCode, 0) << json.standardError;
    const auto report = nlohmann::json::parse(json.standardOutput);
    EXPECT_EQ(report["waitingForStabilityCount"], 250);
    ASSERT_EQ(report["waitingForStability"].size(), 100U);
    EXPECT_EQ(report["waitingForStability"][0], paths[0]);
    EXPECT_EQ(report["waitingForStability"][99], paths[99]);

    const auto human = runHelper({QStringLiteral("status")}, runtime.path());
    EXPECT_NE(human.standardOutput.find("Waiting until finished: 250\n  " + paths[0] + "\n"), std::string::npos)
        << human.standardOutput;
    EXPECT_NE(human.standardOutput.find("  " + paths[99] + "\n  … and 150 more\n"), std::string::npos)
        << human.standardOutput;
}

// A watched folder the stream does not read (another user's link leads to it) is not "live".
TEST_F(StatusRequestIntegrationTest, AWatchedFolderThatIsNotReadIsSaidToBeSo)
{
    ASSERT_TRUE(socket);
    const auto session = files.makeDir("Song Session").string();
    const auto exports = files.makeDir("Exports").string();
    watcher.update(FileUrl::fromPath(session), exports);
    streams.refuseRoot(exports);

    const auto json = runHelper({QStringLiteral("status"), QStringLiteral("--json")}, runtime.path());
    ASSERT_EQ(json.exitCode, 0) << json.standardError;
    const auto report = nlohmann::json::parse(json.standardOutput);
    EXPECT_EQ(report["watchedFolders"],
              nlohmann::json::array({{{"path", session}, {"mode", "live"}},
                                     {{"path", exports},
                                      {"mode", "not read"},
                                      {"reason", "a link of another user leads to it: not followed"}}}));
    const auto human = runHelper({QStringLiteral("status")}, runtime.path());
    EXPECT_NE(human.standardOutput.find(exports + " — not read (a link of another user leads to it: not followed)\n"),
              std::string::npos)
        << human.standardOutput;
}

TEST_F(StatusRequestIntegrationTest, WithoutASessionTheReasonIsGiven)
{
    ASSERT_TRUE(socket);
    const struct {
        std::vector<RunningApplication> applications;
        const char* reason;
    } cases[] = {
        {{}, "none (no DAW is running)"},
        {{{"org.ardour.Ardour", "ardour8", ActivationPolicy::regular, 77, std::nullopt}},
         "none (no session found in the open files or traces of Ardour)"},
        // One the catalogue does not know goes by its process's name.
        {{{"com.example.daw", "Pro Tools First", ActivationPolicy::regular, 78, std::nullopt}},
         "none (no session found in the open files or traces of Pro Tools First)"},
    };
    for (const auto& c : cases) {
        workspace.applications = c.applications;
        tracker.forceRefresh();
        mainQueue.runUntilIdle();
        const auto run = runHelper({QStringLiteral("status")}, runtime.path());
        EXPECT_EQ(run.exitCode, 0) << run.standardError;
        EXPECT_NE(run.standardOutput.find(std::string("Session folder: ") + c.reason + "\n"), std::string::npos)
            << run.standardOutput;
    }
}

TEST_F(StatusRequestIntegrationTest, WhenNoAppRunsItSaysSoAndStartsNone)
{
    testsupport::TempDir empty;
    // Whatever the helper starts becomes this process's child once the helper has ended, so a
    // started app is found at once, without waiting for it to come up.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const auto& arguments :
         {QStringList{QStringLiteral("status")}, QStringList{QStringLiteral("status"), QStringLiteral("--json")}}) {
        const auto run = runHelper(arguments, empty.path());
        EXPECT_EQ(run.exitCode, 3) << run.standardError;
        if (arguments.size() == 1) {
            EXPECT_EQ(run.standardOutput, "Corvena Connect is not running.\n");
        } else {
            EXPECT_EQ(nlohmann::json::parse(run.standardOutput), nlohmann::json::parse(R"({"running":false})"));
        }
    }
    const auto orphans = childrenOfThisProcess();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(orphans.empty()) << "the helper left " << orphans.size() << " process(es) running: an app was started";
    EXPECT_FALSE(fs::exists(empty.path() / "corvena-connect" / servicesSocketName)) << "an app was started";
    EXPECT_EQ(handler.shown, 0);
}

// An app that takes the connection and never answers leaves the asker waiting only so long.
TEST(StatusRequest, AnAppThatNeverAnswersIsGivenUpOn)
{
    testsupport::TempDir folder;
    const auto path = folder.path() / "silent.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0); // connections wait in the queue, never accepted

    // Asked on a thread of its own, so that an asker that waits for ever fails the test
    // instead of hanging it; the minute is a generous bound, not the measure.
    auto asked = std::async(std::launch::async, [&path] { return askRunningApp({statusRequest, {}}, path, 300ms); });
    ASSERT_EQ(asked.wait_for(60s), std::future_status::ready) << "the asker kept waiting";
    const auto outcome = asked.get();
    EXPECT_EQ(outcome.kind, ServiceCallOutcome::Kind::notDelivered) << outcome.message;
    ::close(listener);
}

TEST_F(StatusRequestIntegrationTest, AWrongCommandLineIsAUsageError)
{
    for (const auto& arguments :
         {QStringList{QStringLiteral("status"), QStringLiteral("--xml")},
          QStringList{QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("x")}}) {
        EXPECT_EQ(runHelper(arguments, runtime.path()).exitCode, 2);
    }
}

} // namespace
} // namespace cc::platform::linux_backend
