// The file-manager actions' helper against the built app in a virtual display: a playlist made
// from a folder of three WAVs, and files queued for the bounce prompt.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/TempDir.h"
#include "Support/LocalSocketPeer.h"
#include "Support/NotificationRecorder.h"
#include "Support/OpenFileLimit.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

using namespace cc::e2e;
using cc::testsupport::NotificationRecorder;
using cc::testsupport::readFile;
using cc::testsupport::waitUntil;

namespace fs = std::filesystem;

namespace {

constexpr const char* title = "Corvena Connect";

// Puts a stand-in `xdg-open` first on PATH, for the app started after it: it records the link
// it was given and succeeds.
class RecordingBrowser {
public:
    RecordingBrowser()
    {
        const auto script = dir.writeFile("bin/xdg-open",
                                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../opened.tmp\"\n"
                                          "mv \"$(dirname \"$0\")/../opened.tmp\" \"$(dirname \"$0\")/../opened\"\n");
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        setenv("PATH", (dir.str() + "/bin:" + saved_).c_str(), 1);
    }
    ~RecordingBrowser() { setenv("PATH", saved_.c_str(), 1); }
    fs::path opened() const { return dir.path() / "opened"; }

private:
    cc::testsupport::TempDir dir;
    std::string saved_;
};

std::string audio(int index)
{
    std::string bytes(48 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(index) * 101) & 0xFF);
    }
    return bytes;
}

// The helper run in the desktop's environment, as a file manager would; it returns once the
// service call has.
std::unique_ptr<QProcess> startHelper(const HeadlessDesktop& desktop, const QStringList& arguments)
{
    auto helper = std::make_unique<QProcess>();
    helper->setProcessEnvironment(desktop.environment());
    helper->start(QStringLiteral(CC_HELPER_EXECUTABLE), arguments);
    helper->waitForStarted(10'000);
    return helper;
}

// The process listening on the socket at `path`, or -1.
pid_t listenerOf(const fs::path& path)
{
    const int fd = cc::testsupport::connectToLocalSocket(path);
    if (fd < 0) {
        return -1;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
    ::close(fd);
    return known ? credentials.pid : -1;
}

// The resident memory of process `pid` in KiB, or -1.
long residentKiB(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

} // namespace

TEST(FileManagerServices, AppKeepsServingThroughACrowdOfIdlePeersAndAGibibyteRequest)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto notes = desktop.home().writeFile("Music/notes.txt", "not audio");
    auto app = desktop.launchApp();
    const auto socket = desktop.runtimeDir() / "corvena-connect" / "services.sock";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 20s)) << "the app never listened";
    const auto ask = [&] {
        auto helper = startHelper(desktop, {QStringLiteral("add-to"), QString::fromStdString(notes.string())});
        EXPECT_TRUE(waitUntil([&] { return helper->state() == QProcess::NotRunning; }, 60s));
        return std::make_pair(helper->exitCode(), helper->readAllStandardError().toStdString());
    };
    const auto answered = std::make_pair(1, std::string("No audio files found in that selection.\n"));
    ASSERT_EQ(ask(), answered);
    const long idleMemory = residentKiB(app->processId());

    // 1,000 peers that connect and say nothing, and one that offers 1 GiB.
    const cc::testsupport::RaisedOpenFileLimit files(4096);
    std::vector<int> idle;
    auto crowd = std::async(std::launch::async, [&socket, &idle] {
        for (int i = 0; i < 1000; ++i) {
            idle.push_back(cc::testsupport::connectToLocalSocket(socket));
        }
    });
    auto flood = std::async(std::launch::async, [&socket] {
        const int fd = cc::testsupport::connectToLocalSocket(socket);
        const std::string block(1 << 20, 'z');
        std::size_t sent = 0;
        while (sent < (std::size_t{1} << 30) && ::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            sent += block.size();
        }
        ::close(fd);
        return sent;
    });
    ASSERT_EQ(crowd.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(flood.wait_for(60s), std::future_status::ready);
    EXPECT_LT(flood.get(), std::size_t{1} << 30) << "the app read the whole gibibyte";

    EXPECT_EQ(ask(), answered) << "a helper is still answered";
    EXPECT_LT(residentKiB(app->processId()) - idleMemory, 64 * 1024) << "memory grew with the peers";
    for (const int fd : idle) {
        ::close(fd);
    }
    EXPECT_EQ(ask(), answered);

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

// No file manager shows what the helper prints: the app shows the service's error too, in an
// alert that leaves the focus with the window the user types into.
TEST(FileManagerServices, ServiceErrorShowsAnAlertThatLeavesTheFocusAlone)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto notes = desktop.home().writeFile("Music/notes.txt", "not audio");
    auto app = desktop.launchApp();
    const auto socket = desktop.runtimeDir() / "corvena-connect" / "services.sock";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 20s)) << "the app never listened";

    QProcess typing;
    typing.setProcessEnvironment(desktop.environment());
    typing.start(QStringLiteral("xmessage"),
                 {QStringLiteral("-title"), QStringLiteral("Typing here"), QStringLiteral("text")});
    const auto other = desktop.waitForWindow("Typing here");
    ASSERT_TRUE(other) << "no window to type into";
    ASSERT_TRUE(desktop.focusWindow(*other));

    auto helper = startHelper(desktop, {QStringLiteral("add-to"), QString::fromStdString(notes.string())});
    ASSERT_TRUE(waitUntil([&] { return helper->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(helper->exitCode(), 1);
    EXPECT_EQ(helper->readAllStandardError().toStdString(), "No audio files found in that selection.\n");
    const auto alert = desktop.waitForWindow(title, 20s);
    ASSERT_TRUE(alert) << "no alert for the error";
    // Give the window manager the time it would take to move the focus.
    waitUntil([] { return false; }, 1s);
    const auto [status, focused] =
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QString::fromStdString(focused).trimmed().toStdString(), *other) << "the alert took the focus";

    // It closes with its OK button, as any alert does.
    ASSERT_TRUE(desktop.pressKey(*alert, "Return"));
    EXPECT_TRUE(desktop.waitForNoWindow(title, 10s));
    stopProcess(typing);
    stopProcess(*app);
}

// Without a projects root the playlist action is refused at once: the helper (and the file
// manager's action behind it) does not wait for the user to read the alert, which stays with
// the app and leads to the preferences window.
TEST(FileManagerServices, PlaylistWithoutAProjectsRootIsAnsweredAtOnceAndTheAlertStaysWithTheApp)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}});
    const auto mixes = desktop.home().makeDir("Music/Mixes");
    desktop.home().writeFile("Music/Mixes/Take 1.wav", audio(1));
    auto app = desktop.launchApp();
    const auto socket = desktop.runtimeDir() / "corvena-connect" / "services.sock";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 20s)) << "the app never listened";

    auto playlist = startHelper(desktop, {QStringLiteral("create-playlist"), QString::fromStdString(mixes.string())});
    ASSERT_TRUE(waitUntil([&] { return playlist->state() == QProcess::NotRunning; }, 20s))
        << "the helper waited for the alert to be answered";
    EXPECT_EQ(playlist->exitCode(), 1);
    EXPECT_EQ(playlist->readAllStandardError().toStdString(), "Set a Corvena Projects Root in Preferences first.\n");
    const auto alert = desktop.waitForWindow(title, 20s);
    ASSERT_TRUE(alert) << "no alert";
    EXPECT_EQ(desktop.windowsTitled(title).size(), 1U) << "the helper's error was shown a second time";

    // Its OK leads to the preferences window.
    ASSERT_TRUE(desktop.pressKey(*alert, "Return"));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto windows = desktop.windowsTitled(title);
            return windows.size() == 1 && windows.front() != *alert;
        },
        20s))
        << "the preferences window did not open after the alert";
    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

// At start the app writes the entries for the helper beside it into the user's folders, except
// those a system data folder holds already (the installed package's).
TEST(FileManagerServices, AppWritesOnlyTheEntriesTheSystemLacks)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    auto app = desktop.launchApp();
    const fs::path state = desktop.home().path() / ".local/state/corvena-connect/file-manager-entries.json";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(state); }, 20s)) << "the app recorded nothing it wrote";

    const fs::path helper =
        fs::path(HeadlessDesktop::appExecutable().toStdString()).parent_path() / "corvena-connect-service";
    const fs::path data = desktop.home().path() / ".local/share";
    const auto inSystem = [](const fs::path& relative) {
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        QStringList folders = QString::fromUtf8(dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share")
                                  .split(QLatin1Char(':'), Qt::SkipEmptyParts);
        return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
            return fs::exists(fs::path(folder.toStdString()) / relative);
        });
    };
    for (const fs::path relative :
         {"kio/servicemenus/corvena-connect.desktop", "nemo/actions/corvena-connect-add-to.nemo_action",
          "file-manager/actions/corvena-connect-create-playlist.desktop"}) {
        EXPECT_NE(fs::exists(data / relative), inSystem(relative)) << relative;
    }
    // Caja runs the script, or with caja-actions lists the action instead: one of them.
    const bool cajaActions = fs::exists("/usr/lib/x86_64-linux-gnu/caja/extensions-2.0/libcaja-actions-menu.so");
    const fs::path cajaScript = desktop.configHome() / "caja/scripts/Add to Corvena";
    EXPECT_NE(fs::exists(cajaScript), cajaActions);
    if (!cajaActions) {
        EXPECT_NE(readFile(cajaScript).find(helper.string()), std::string::npos) << readFile(cajaScript);
    }
    EXPECT_TRUE(fs::exists(data / "nautilus/scripts/Create Corvena Playlist"));
    stopProcess(*app);
}

TEST(FileManagerServices, HelperStartsTheAppWhenItIsNotRunning)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}});
    const auto take = desktop.home().writeFile("Music/take.wav", audio(7));

    // No app runs: the helper starts it and hands it the file, which is prompted for.
    auto addTo = startHelper(desktop, {QStringLiteral("add-to"), QString::fromStdString(take.string())});
    const auto prompt = desktop.waitForWindow(title, 30s);
    ASSERT_TRUE(prompt) << "no bounce prompt from the app the helper started";
    const auto socket = desktop.runtimeDir() / "corvena-connect" / "services.sock";
    const pid_t app = listenerOf(socket);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
    ASSERT_TRUE(waitUntil([&] { return addTo->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(addTo->exitCode(), 0) << addTo->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(masters / "take.wav"); }, 15s));
    EXPECT_EQ(readFile(masters / "take.wav"), audio(7));

    // The next request goes to the same app: no second instance is started.
    const auto none = masters / "none.txt";
    auto again = startHelper(desktop, {QStringLiteral("add-to"), QString::fromStdString(none.string())});
    ASSERT_TRUE(waitUntil([&] { return again->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(again->readAllStandardError().toStdString(),
              "corvena-connect-service: 1 of 1 selected item could not be found.\n  " + none.string()
                  + "\nNo audio files found in that selection.\n");
    EXPECT_EQ(listenerOf(socket), app);

    // The app outlives its helper; it ends, in order, on SIGTERM.
    ASSERT_EQ(::kill(app, SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(socket); }, 15s)) << "the app did not shut down";
}

TEST(FileManagerServices, PlaylistFromAFolderOfThreeWavsAndFilesForTheBouncePrompt)
{
    RecordingBrowser browser;
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    NotificationRecorder recorder(desktop.busAddress());
    ASSERT_TRUE(recorder.isRegistered());

    const auto projects = desktop.home().makeDir("Dropbox/Apps/Corvena");
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}, .projectsRoot = projects});
    const auto mixes = desktop.home().makeDir("Music/Mixes");
    for (int i = 1; i <= 3; ++i) {
        desktop.home().writeFile("Music/Mixes/Take " + std::to_string(i) + ".wav", audio(i));
    }
    desktop.home().writeFile("Music/Mixes/notes.txt", "not audio");

    auto app = desktop.launchApp();
    const auto socket = desktop.runtimeDir() / "corvena-connect" / "services.sock";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 20s)) << "the app never listened";
    // At start the app pointed the file managers at the helper beside it.
    const auto serviceMenu = desktop.home().path() / ".local/share/kio/servicemenus/corvena-connect.desktop";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(serviceMenu); }, 10s));
    EXPECT_NE(readFile(serviceMenu).find(CC_HELPER_EXECUTABLE), std::string::npos);

    // The playlist: the name prompt shows the folder's name; Return creates it.
    auto playlist = startHelper(desktop, {QStringLiteral("create-playlist"), QString::fromStdString(mixes.string())});
    const auto namePrompt = desktop.waitForWindow(title, 20s);
    ASSERT_TRUE(namePrompt) << "no name prompt";
    EXPECT_EQ(playlist->state(), QProcess::Running) << "the helper waits while the prompt is up";
    ASSERT_TRUE(desktop.pressKey(*namePrompt, "Return"));
    ASSERT_TRUE(waitUntil([&] { return playlist->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(playlist->exitCode(), 0) << playlist->readAllStandardError().toStdString();

    const auto project = projects / "Mixes";
    ASSERT_TRUE(fs::is_directory(project));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(readFile(project / ("Take " + std::to_string(i) + ".wav")), audio(i)) << i;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(project), {}), 3) << "the three WAVs and nothing else";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(browser.opened()); }, 10s));
    EXPECT_EQ(readFile(browser.opened()), "https://app.corvena.com?prefillFolder=/mixes&title=Mixes&autoscan=1\n");
    ASSERT_TRUE(waitUntil([&] { return !recorder.notifications().empty(); }, 10s));
    EXPECT_EQ(recorder.notifications()[0].summary.toStdString(), "Corvena playlist ready");
    EXPECT_EQ(recorder.notifications()[0].body.toStdString(), "Mixes \u2014 3 files copied, opening browser\u2026");
    ASSERT_TRUE(desktop.waitForNoWindow(title, 10s));

    // Add to Corvena: the files wait for the bounce prompt; Escape cancels them all.
    auto addTo = startHelper(desktop,
                             {QStringLiteral("add-to"), QString::fromStdString((mixes / "Take 2.wav").string()),
                              QString::fromStdString((mixes / "Take 3.wav").string())});
    const auto bouncePrompt = desktop.waitForWindow(title, 20s);
    ASSERT_TRUE(bouncePrompt) << "no bounce prompt";
    EXPECT_EQ(addTo->state(), QProcess::Running) << "the call returns once the queue is worked off";
    ASSERT_TRUE(desktop.pressKey(*bouncePrompt, "Escape"));
    ASSERT_TRUE(waitUntil([&] { return addTo->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(addTo->exitCode(), 0) << addTo->readAllStandardError().toStdString();
    EXPECT_TRUE(fs::is_empty(masters)) << "cancelled: nothing copied";

    // A selection without audio: the service's message, and a failing exit.
    auto nothing =
        startHelper(desktop, {QStringLiteral("add-to"), QString::fromStdString((mixes / "notes.txt").string())});
    ASSERT_TRUE(waitUntil([&] { return nothing->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(nothing->exitCode(), 1);
    EXPECT_EQ(nothing->readAllStandardError().toStdString(), "No audio files found in that selection.\n");

    stopProcess(*app);
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

// The end of a session (SIGTERM) with a whole library waiting behind the open prompt: the app
// closes the prompt, shows no other, copies nothing and exits at once, in order.
TEST(FileManagerServices, QuittingWithTwentyThousandFilesWaitingEndsInOrderWithoutAnotherPrompt)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}});
    const auto library = desktop.home().makeDir("Music/Library");
    constexpr int files = 20'000;
    for (int i = 0; i < files; ++i) {
        std::ofstream(library / ("Take " + std::to_string(i) + ".wav"), std::ios::binary) << "RIFF";
    }

    auto app = desktop.launchApp();
    const auto socket = desktop.runtimeDir() / "corvena-connect" / "services.sock";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 20s)) << "the app never listened";
    auto addTo = startHelper(desktop, {QStringLiteral("add-to"), QString::fromStdString(library.string())});
    ASSERT_TRUE(desktop.waitForWindow(title, 60s)) << "no bounce prompt";

    ASSERT_EQ(::kill(static_cast<pid_t>(app->processId()), SIGTERM), 0);
    // A generous bound for a loaded machine; how fast it ends is measured by a benchmark.
    ASSERT_TRUE(app->waitForFinished(60'000)) << "the app did not end after SIGTERM";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << "the app crashed on the way out";
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_TRUE(fs::is_empty(masters)) << "nothing was answered: nothing is copied";
    ASSERT_TRUE(waitUntil([&] { return addTo->state() == QProcess::NotRunning; }, 30s));
}
