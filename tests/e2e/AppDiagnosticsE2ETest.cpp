// What the built app tells on standard error, and what it answers when asked: started with
// --verbose it says why a file was not offered; without it only warnings appear (a hung lsof
// among them); the status command reads the running app; starting it again brings its window.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace cc::e2e;
using cc::testsupport::waitUntil;

namespace {

constexpr const char* title = "Corvena Connect";

// The app with its standard error kept for the test, as a terminal or a session log would.
class LoggedApp {
public:
    LoggedApp(const HeadlessDesktop& desktop, const QString& program, const QStringList& arguments,
              const QMap<QString, QString>& extraEnvironment = {})
    {
        auto environment = desktop.environment();
        for (const char* name : {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "JOURNAL_STREAM"}) {
            environment.remove(name);
        }
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(program, arguments);
        process_.waitForStarted(10000);
    }
    ~LoggedApp()
    {
        if (process_.state() != QProcess::NotRunning) {
            stopProcess(process_);
        }
    }

    QProcess& process() { return process_; }
    const std::string& standardError()
    {
        errors_ += process_.readAllStandardError().toStdString();
        return errors_;
    }
    // Waits until a line of standard error holds every one of `parts`.
    bool waitForLine(const std::vector<std::string>& parts, std::chrono::milliseconds timeout)
    {
        return waitUntil([&] { return !lineWith(parts).empty(); }, timeout);
    }
    std::string lineWith(const std::vector<std::string>& parts)
    {
        std::istringstream lines(standardError());
        for (std::string line; std::getline(lines, line);) {
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const std::string& part) { return line.find(part) != std::string::npos; })) {
                return line;
            }
        }
        return {};
    }

private:
    QProcess process_;
    std::string errors_;
};

void setSettings(const HeadlessDesktop& desktop, const std::string& json)
{
    desktop.setUserDefault("settingsStore_v1", QByteArray::fromStdString(json));
}

std::string destinationSettings(const std::filesystem::path& masters, const std::string& alwaysWatch = {})
{
    return R"({"corvenaFolders":[{"id":"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F","name":"Masters","path":")"
        + masters.string() + "\"}]" + (alwaysWatch.empty() ? "" : R"(,"alwaysWatchPath":")" + alwaysWatch + "\"") + "}";
}

const char* systemLsof()
{
    struct stat info {};
    return ::stat("/usr/sbin/lsof", &info) == 0 ? "/usr/sbin/lsof" : "/usr/bin/lsof";
}

} // namespace

TEST(AppDiagnostics, VerboseLinesTellWhyAFileWasNotOfferedAndStatusNamesTheSession)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    setSettings(desktop, destinationSettings(desktop.home().makeDir("Dropbox/Masters")));
    const auto document = desktop.home().writeFile("Projects/Song A/Song A.rpp", "<REAPER_PROJECT\n>\n");
    const auto sessionFolder = document.parent_path().string();
    auto daw =
        cc::testsupport::holdingFilesOpen({document.string()}, cc::testsupport::reaperStandIn(desktop.home().path()));
    ASSERT_TRUE(daw.waitUntilOpen(3, document.string()));

    LoggedApp app(desktop, HeadlessDesktop::appExecutable(), {QStringLiteral("--verbose")});
    ASSERT_TRUE(waitUntilWatching(app.process(), document.parent_path(), 30s)) << app.standardError();
    EXPECT_TRUE(app.waitForLine({"corvena.session", "debug", sessionFolder, "session folder"}, 10s))
        << app.standardError();

    const auto take = desktop.home().writeFile("Projects/Song A/Audio Files/take 1.wav", std::string(4096, 't'));
    const auto notes = desktop.home().writeFile("Projects/Song A/mix\nnotes.txt", "n");
    EXPECT_TRUE(app.waitForLine({"corvena.watch", "debug", take.string(), "in a folder the DAW keeps for itself"}, 15s))
        << app.standardError();
    EXPECT_TRUE(app.waitForLine(
        {"corvena.watch", "debug", sessionFolder + "/mix\\nnotes.txt", "not an audio file extension"}, 15s))
        << app.standardError();
    EXPECT_FALSE(desktop.waitForWindow(title, 2s)) << "a file that is no bounce was offered";

    const auto [status, out] = desktop.run(QStringLiteral(CC_HELPER_EXECUTABLE), {"status", "--json"});
    ASSERT_EQ(status, 0) << out;
    const auto report = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << out;
    EXPECT_EQ(report["session"]["folder"], sessionFolder) << out;
    ASSERT_EQ(report["session"]["daws"].size(), 1U) << out;
    EXPECT_EQ(report["session"]["daws"][0]["pid"], daw.pid()) << out;
    EXPECT_EQ(report["watchedFolders"][0]["path"], sessionFolder) << out;
    EXPECT_EQ(report["watchedFolders"][0]["mode"], "live") << out;
    EXPECT_EQ(report["settings"], desktop.userDefaultsFile().string()) << out;
    EXPECT_EQ(report["log"], "standard error") << out;
    EXPECT_TRUE(app.waitForLine({"corvena.services", "debug", "request: status"}, 5s)) << app.standardError();

    stopProcess(app.process());
    EXPECT_EQ(app.process().exitCode(), 0);
}

// Without --verbose (and with rules Qt cannot read in the environment) only warnings come out:
// here that the lsof of the session lookup hung.
TEST(AppDiagnostics, QuietByDefaultAndAHungLsofIsWarnedOf)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto exports = desktop.home().makeDir("Exports");
    setSettings(desktop, destinationSettings(desktop.home().makeDir("Dropbox/Masters"), exports.string()));
    const auto document = desktop.home().writeFile("Projects/Song A/Song A.rpp", "<REAPER_PROJECT\n>\n");
    auto daw =
        cc::testsupport::holdingFilesOpen({document.string()}, cc::testsupport::reaperStandIn(desktop.home().path()));
    ASSERT_TRUE(daw.waitUntilOpen(3, document.string()));

    // lsof, for the app alone, is a script that never ends.
    const auto hanging = desktop.home().writeFile("bin/hanging-lsof", "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(hanging, std::filesystem::perms::owner_all);
    const auto [probe, ignored] = desktop.run("unshare", {"--mount", "--propagation", "private", "true"});
    if (probe != 0) {
        GTEST_SKIP() << "no private mount namespace here to put a hanging lsof in";
    }
    LoggedApp app(desktop, QStringLiteral("unshare"),
                  {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                   "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh",
                   QString::fromStdString(hanging.string()), systemLsof(), HeadlessDesktop::appExecutable()},
                  {{"QT_LOGGING_RULES", "corvena.*.debug=maybe;;=true\n[x]*=\x1b[1m;corvena.watch.debug"}});
    ASSERT_TRUE(waitUntilWatching(app.process(), exports, 30s)) << app.standardError();
    desktop.home().writeFile("Exports/notes.txt", "n"); // dropped, but not told without debug

    const std::string warning =
        std::string(systemLsof()) + " timed out after 20 s for pid " + std::to_string(daw.pid());
    EXPECT_TRUE(app.waitForLine({"corvena.session", "warning", warning}, 60s)) << app.standardError();
    EXPECT_EQ(app.lineWith({"corvena.", " debug: "}), "") << app.standardError();
    EXPECT_EQ(app.standardError().find('\x1b'), std::string::npos) << "the rules from the environment came out raw";
    EXPECT_EQ(app.process().state(), QProcess::Running);

    stopProcess(app.process());
    EXPECT_EQ(app.process().exitCode(), 0);
}

// With no tray, the window the user closed comes back when they start the app again, also while
// a prompt is open; the second start ends at once and says nothing.
TEST(AppDiagnostics, StartingAgainBringsThePreferencesWindowBack)
{
    HeadlessDesktop desktop(/*withTray=*/false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto exports = desktop.home().makeDir("Exports");
    setSettings(desktop, destinationSettings(desktop.home().makeDir("Dropbox/Masters"), exports.string()));

    LoggedApp app(desktop, HeadlessDesktop::appExecutable(), {});
    const auto window = desktop.waitForWindow(title, 30s);
    ASSERT_TRUE(window) << "with no tray the app showed nothing";
    // Alt+F4 is the window manager's: on a loaded machine its first press can come before the
    // window manager has taken the window in, and is then lost. Pressed again until it closes.
    const auto closeWindow = [&](const std::string& id) {
        return waitUntil(
            [&] {
                desktop.pressKey(id, "alt+F4"); // false once the window is gone
                return desktop.waitForNoWindow(title, 3s);
            },
            30s);
    };
    ASSERT_TRUE(closeWindow(*window)) << "the window did not close";

    const auto startAgain = [&] {
        LoggedApp second(desktop, HeadlessDesktop::appExecutable(), {});
        EXPECT_TRUE(second.process().waitForFinished(15000)) << "the second start did not end";
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_EQ(second.standardError(), "");
    };
    startAgain();
    EXPECT_TRUE(desktop.waitForWindow(title, 15s)) << "the window did not come back";

    // Closed again, then a bounce's prompt opens (modal); a start now shows the window behind
    // the prompt, and the prompt stays up and answerable.
    const auto shown = desktop.waitForWindow(title, 1s);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(closeWindow(*shown));
    ASSERT_TRUE(waitUntilWatching(app.process(), exports, 30s));
    desktop.home().writeFile("Exports/mix.wav", std::string(4096, 'm'));
    const auto prompt = desktop.waitForWindow(title, 15s);
    ASSERT_TRUE(prompt) << "the bounce was not prompted";
    startAgain();
    EXPECT_TRUE(waitUntil([&] { return desktop.windowsTitled(title).size() == 2; }, 15s))
        << "the window did not come back while the prompt is open";
    EXPECT_EQ(app.process().state(), QProcess::Running) << app.standardError();
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
    EXPECT_TRUE(
        waitUntil([&] { return std::filesystem::exists(desktop.home().path() / "Dropbox/Masters/mix.wav"); }, 15s))
        << "the prompt was not answerable after the second start";

    stopProcess(app.process());
    EXPECT_EQ(app.process().exitCode(), 0);
}
