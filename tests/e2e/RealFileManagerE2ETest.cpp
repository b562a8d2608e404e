// A real file manager in the virtual display: Thunar, started after the app wrote its entries,
// shows "Add to Corvena" and "Create Corvena Playlist" in the context menu of a file (read
// through the accessibility bus, as a screen reader would), and its Ctrl+Alt+C reaches the app.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/TempDir.h"
#include "Support/LocalSocketPeer.h"
#include "Support/QtEventLoop.h"
#include "Support/SkipReport.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace cc::e2e;
using cc::testsupport::readFile;
using cc::testsupport::waitUntil;

namespace fs = std::filesystem;

namespace {

// The names of every menu item Thunar shows, one a line.
constexpr const char* menuItemsScript = R"py(import pyatspi
names = []
def walk(node, depth=0):
    if node is None or depth > 40:
        return
    try:
        if node.getRoleName() == "menu item" and node.name:
            names.append(node.name)
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1)
    except Exception:
        pass
apps = []
try:
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None:
            apps.append(app.name)
            if app.name.lower().startswith("thunar"):
                walk(app)
except Exception as error:
    apps.append(repr(error))
print("\n".join(names))
print("(applications: " + ", ".join(apps) + ")")
)py";

// Ends, by pid, the processes of this scenario's accessibility stack that no handle here owns:
// the bus daemon that the launcher spawns and the registry that bus starts. They are known by
// the private session bus address in their environment, which no other process has.
std::string procFile(const fs::path& path)
{
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof(chunk))) > 0;) {
        content.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

class AccessibilityStackCleanup {
public:
    explicit AccessibilityStackCleanup(QString busAddress)
        : variable_("DBUS_SESSION_BUS_ADDRESS=" + busAddress.toStdString())
    {
    }
    ~AccessibilityStackCleanup()
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) {
                continue;
            }
            const std::string environment = procFile(entry.path() / "environ");
            const std::string commandLine = procFile(entry.path() / "cmdline");
            const bool ours = environment.find(variable_ + '\0') != std::string::npos
                || (environment.size() >= variable_.size()
                    && environment.compare(environment.size() - variable_.size(), variable_.size(), variable_) == 0);
            if (ours && commandLine.find("at-spi") != std::string::npos) {
                ::kill(std::stoi(name), SIGTERM);
            }
        }
    }
    AccessibilityStackCleanup(const AccessibilityStackCleanup&) = delete;
    AccessibilityStackCleanup& operator=(const AccessibilityStackCleanup&) = delete;

private:
    std::string variable_;
};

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

// Whether the window with the keyboard focus belongs to process `pid` (GTK gives the focus to a
// window of its own inside the one activated).
bool focusIsIn(const HeadlessDesktop& desktop, qint64 pid)
{
    const auto [status, owner] =
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowpid")});
    return status == 0 && QString::fromStdString(owner).trimmed().toLongLong() == pid;
}

bool available(const fs::path& program)
{
    std::error_code error;
    return fs::exists(program, error);
}

} // namespace

TEST(RealFileManager, ThunarShowsOurActionsAndItsKeyReachesTheApp)
{
    if (!available("/usr/bin/thunar") || !available("/usr/lib/python3/dist-packages/pyatspi")
        || !available("/usr/libexec/at-spi-bus-launcher")) {
        CC_SKIP_WITHOUT_REAL_PROGRAM(
            "needs thunar, python3-pyatspi and at-spi2-core (scripts/packages.sh installs them)");
    }
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto take = desktop.home().writeFile("Music/take.wav", std::string(4096, '\1'));
    const auto script = desktop.home().writeFile("menu-items.py", menuItemsScript);

    // The accessibility bus, as a desktop session starts it.
    const AccessibilityStackCleanup cleanup(desktop.busAddress());
    QProcess accessibility;
    accessibility.setProcessEnvironment(desktop.environment());
    accessibility.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    ASSERT_TRUE(accessibility.waitForStarted(10'000));

    // The app writes its entries at start; it is not running when Thunar's key asks for it, so
    // the helper starts it again.
    auto app = desktop.launchApp();
    const fs::path state = desktop.home().path() / ".local/state/corvena-connect/file-manager-entries.json";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(state); }, 20s)) << "the app wrote no entries";
    stopProcess(*app);

    QProcess thunar;
    thunar.setProcessEnvironment(desktop.environment());
    thunar.start(QStringLiteral("/usr/bin/thunar"), {QString::fromStdString(take.parent_path().string())});
    const auto window = desktop.waitForWindow("Music - Thunar", 30s);
    ASSERT_TRUE(window) << "Thunar showed no window";

    // The file selected, its context menu opened from the keyboard, its items read.
    // (GTK gives the X focus to a window of its own inside Thunar's: activating is what counts.)
    const auto keys = [&](const char* key) {
        desktop.run(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromStdString(*window)});
        EXPECT_TRUE(waitUntil([&] { return focusIsIn(desktop, thunar.processId()); }, 10s))
            << "the keyboard focus never reached Thunar";
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)});
    };
    keys("ctrl+a");
    keys("shift+F10");
    std::string items;
    const bool listed = waitUntil(
        [&] {
            QProcess reader;
            reader.setProcessEnvironment(desktop.environment());
            reader.setProcessChannelMode(QProcess::MergedChannels);
            reader.start(QStringLiteral("/usr/bin/python3"), {QString::fromStdString(script.string())});
            if (!reader.waitForFinished(30'000)) {
                reader.kill();
                reader.waitForFinished(2000);
            }
            items = reader.readAll().toStdString();
            return items.find("Add to Corvena") != std::string::npos;
        },
        60s);
    ASSERT_TRUE(listed) << "menu items read: " << items;
    EXPECT_NE(items.find("\nCreate Corvena Playlist\n"), std::string::npos) << items;
    EXPECT_NE(items.find("\nProperties..."), std::string::npos) << "Thunar's own entries stay: " << items;
    desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});

    // Ctrl+Alt+C on the selected file: the helper starts the app, which prompts for it.
    keys("ctrl+a");
    keys("ctrl+alt+c");
    const auto prompt = desktop.waitForWindow("Corvena Connect", 30s);
    EXPECT_TRUE(prompt) << "no prompt from Ctrl+Alt+C in Thunar";
    const pid_t started = listenerOf(desktop.runtimeDir() / "corvena-connect" / "services.sock");
    if (started > 0) {
        ::kill(started, SIGTERM);
        waitUntil([&] { return ::kill(started, 0) != 0; }, 10s);
    }

    stopProcess(thunar);
    stopProcess(accessibility);
}

// Thunar running as a daemon from login, before the app: it writes its accelerator map back
// from the copy it read at its start when a window opens, and so drops the key line the app has
// just written. The app puts it back; the next Thunar reads it and keeps it.
TEST(RealFileManager, ThunarThatRanBeforeTheAppKeepsOurKeyFromItsNextStart)
{
    if (!available("/usr/bin/thunar")) {
        GTEST_SKIP() << "needs thunar (scripts/packages.sh installs it)";
    }
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto take = desktop.home().writeFile("Music/take.wav", std::string(4096, '\1'));
    const fs::path accels = desktop.configHome() / "Thunar/accels.scm";
    const std::string ours = "(gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\" "
                             "\"<Primary><Alt>c\")";
    const auto dumpedByThunar = [&] { return readFile(accels).rfind("; thunar GtkAccelMap rc-file", 0) == 0; };
    const auto holdsOurKey = [&] { return readFile(accels).find(ours) != std::string::npos; };

    QProcess daemon;
    daemon.setProcessEnvironment(desktop.environment());
    daemon.start(QStringLiteral("/usr/bin/thunar"), {QStringLiteral("--daemon")});
    ASSERT_TRUE(daemon.waitForStarted(10'000));
    const auto daemonUp = [&] {
        const auto [status, reply] = desktop.run(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.xfce.Thunar")});
        return status == 0 && reply.find("boolean true") != std::string::npos;
    };
    ASSERT_TRUE(waitUntil(daemonUp, 30s)) << "Thunar's daemon never took its bus name";

    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntil(holdsOurKey, 20s)) << "the app wrote no key";
    ASSERT_FALSE(dumpedByThunar());

    // A window: Thunar writes back the map it holds (some seconds later), without our key.
    const auto openWindow = [&] {
        QProcess window;
        window.setProcessEnvironment(desktop.environment());
        window.start(QStringLiteral("/usr/bin/thunar"), {QString::fromStdString(take.parent_path().string())});
        window.waitForFinished(10'000); // it hands the folder to the daemon and ends
        return desktop.waitForWindow("Music - Thunar", 30s);
    };
    ASSERT_TRUE(openWindow()) << "Thunar showed no window";
    ASSERT_TRUE(waitUntil(dumpedByThunar, 90s)) << "Thunar never wrote its map back";
    EXPECT_TRUE(waitUntil(holdsOurKey, 20s)) << "the app took Thunar's rewrite for the user's removal";

    // Thunar ends (the session ends) and starts again: it reads our key, and its next rewrite keeps it.
    desktop.run(QStringLiteral("/usr/bin/thunar"), {QStringLiteral("--quit")});
    ASSERT_TRUE(daemon.waitForFinished(20'000));
    stopProcess(*app);
    const std::string beforeRestart = readFile(accels);
    daemon.start(QStringLiteral("/usr/bin/thunar"), {QStringLiteral("--daemon")});
    ASSERT_TRUE(daemon.waitForStarted(10'000));
    ASSERT_TRUE(waitUntil(daemonUp, 30s)) << "Thunar's daemon never took its bus name after its restart";
    const auto window = openWindow();
    ASSERT_TRUE(window) << "Thunar showed no window after its restart";
    // Its Ctrl+Alt+C on the selected file starts the app, which prompts for it.
    for (const char* key : {"ctrl+a", "ctrl+alt+c"}) {
        desktop.run(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromStdString(*window)});
        ASSERT_TRUE(waitUntil([&] { return focusIsIn(desktop, daemon.processId()); }, 10s));
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)});
    }
    EXPECT_TRUE(desktop.waitForWindow("Corvena Connect", 30s)) << "no prompt from Ctrl+Alt+C: " << readFile(accels);
    const pid_t started = listenerOf(desktop.runtimeDir() / "corvena-connect" / "services.sock");
    if (started > 0) {
        ::kill(started, SIGTERM);
        waitUntil([&] { return ::kill(started, 0) != 0; }, 10s);
    }
    desktop.run(QStringLiteral("/usr/bin/thunar"), {QStringLiteral("--quit")});
    stopProcess(daemon);
}

namespace {

// Chooses the menu item named argv[2] of the application whose name starts with argv[1], as a
// screen reader would; prints what it saw when there is none.
constexpr const char* clickMenuItemScript = R"py(import sys, pyatspi
wanted_app, wanted_item, only_shown = sys.argv[1].lower(), sys.argv[2], sys.argv[3] == "shown"
seen, showing, sensitive = [], [], []
def walk(node, depth=0):
    if node is None or depth > 40:
        return
    try:
        if node.getRoleName() == "menu item":
            seen.append(node.name)
            if node.name == wanted_item:
                state = node.getState()
                if state.contains(pyatspi.STATE_SHOWING):
                    showing.append(node)
                elif state.contains(pyatspi.STATE_SENSITIVE):
                    sensitive.append(node)
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1)
    except Exception:
        pass
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name.lower().startswith(wanted_app):
        walk(app)
# The item of the menu on screen; else, where the file manager does not report its menus as
# shown, the last one that can be chosen.
chosen = showing[:1] or ([] if only_shown else sensitive[-1:])
if chosen:
    chosen[0].queryAction().doAction(0)
    print("clicked")
    sys.exit(0)
print("items: " + ", ".join(seen))
sys.exit(1)
)py";

// Names a user may select, each a trap somewhere between a file manager and the helper.
const std::vector<std::string> awkwardNames = {"take one.wav", "it's.wav",  "100%.wav",
                                               "100%20x.wav",  "é日本.wav", "line\nbreak.wav"};

// Whether the app's open prompt is for a file in `folder`, as `status --json` tells.
bool promptedFileIn(const HeadlessDesktop& desktop, const fs::path& folder)
{
    const auto [status, out] = desktop.run(QStringLiteral(CC_HELPER_EXECUTABLE), {"status", "--json"});
    const auto report = nlohmann::json::parse(out, nullptr, false);
    if (status != 0 || !report.is_object() || !report["promptFile"].is_object()) {
        return false;
    }
    const auto& path = report["promptFile"]["path"];
    return path.is_string() && path.get<std::string>().rfind(folder.string() + "/", 0) == 0;
}

std::string audioBytes(std::size_t index)
{
    std::string bytes(8192, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + index * 31) & 0xFF);
    }
    return bytes;
}

struct FileManager {
    const char* name;
    const char* program;
    QStringList arguments; // before the folder
    const char* accessibleName; // its application on the accessibility bus
    bool byKey; // "Add to Corvena" through its Ctrl+Alt+C, else through its context menu
    bool reportsShownMenus; // its menu on screen says so on the accessibility bus
    // Its view takes the keyboard only once clicked: a click on its empty part comes first.
    bool clickFirst = false;
    const char* menuKey = "shift+F10"; // opens the selection's context menu
    // Where its context menu is not on the accessibility bus: the keys that choose "Add to
    // Corvena" in it (a wrong item brings no prompt for the six).
    const char* chooseByKeys = nullptr;
};

} // namespace

// Each real file manager, with the awkward names selected: choosing "Add to Corvena" reaches
// one prompt for all six, and Add All copies every one of them, byte for byte. (Nautilus 43
// lists the folder, but its view takes Ctrl+A only once it has been clicked. The Qt ones keep
// their context menus off the accessibility bus here: they are chosen from with keys.)
TEST(RealFileManager, EveryFileManagerHandsOverEveryAwkwardName)
{
    if (!available("/usr/lib/python3/dist-packages/pyatspi") || !available("/usr/libexec/at-spi-bus-launcher")) {
        GTEST_SKIP() << "needs python3-pyatspi and at-spi2-core (scripts/packages.sh installs them)";
    }
    const std::vector<FileManager> managers = {
        {"Nemo", "/usr/bin/nemo", {QStringLiteral("--no-desktop")}, "nemo", false, true},
        {"Caja", "/usr/bin/caja", {QStringLiteral("--no-desktop")}, "caja", false, false},
        {"Thunar", "/usr/bin/thunar", {}, "thunar", true, true},
        // Nautilus through its Ctrl+Alt+C, and through "Add to Corvena" under Scripts in its
        // context menu (GTK 4 names it by its application id on the accessibility bus).
        {"Nautilus (its key)", "/usr/bin/nautilus", {}, "org.gnome.nautilus", true, false, true},
        {"Nautilus (its menu)", "/usr/bin/nautilus", {}, "org.gnome.nautilus", false, false, true},
        // PCManFM-Qt (libfm-qt) lists the entries in its context menu, which its Menu key opens, with
        // Properties, Compress and "Create Corvena Playlist" below "Add to Corvena".
        {"PCManFM-Qt", "/usr/bin/pcmanfm-qt", {}, "pcmanfm-qt", false, true, false, "Menu", "Up Up Up Up Return"},
        // PCManFM (libfm, with libfm-modules) lists them above Properties too.
        {"PCManFM", "/usr/bin/pcmanfm", {}, "pcmanfm", false, true, false, "Menu", "End Up Up Return"},
        // Dolphin lists them, from its service menu, above Properties.
        {"Dolphin", "/usr/bin/dolphin", {}, "dolphin", false, true, false, "Menu", "Up Up Up Return"},
    };
    int ran = 0;
    for (const auto& manager : managers) {
        SCOPED_TRACE(manager.name);
        if (!available(manager.program)) {
            std::cout << manager.name << " is not installed (scripts/packages.sh installs it): not tried\n";
            continue;
        }
        ++ran;
        HeadlessDesktop desktop;
        ASSERT_TRUE(desktop.isReady()) << desktop.error();
        const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
        desktop.writeSettings({.folders = {{"Masters", masters}}});
        for (std::size_t i = 0; i < awkwardNames.size(); ++i) {
            desktop.home().writeFile("Awkward/" + awkwardNames[i], audioBytes(i));
        }
        const auto script = desktop.home().writeFile("click.py", clickMenuItemScript);
        const AccessibilityStackCleanup cleanup(desktop.busAddress());
        QProcess accessibility;
        accessibility.setProcessEnvironment(desktop.environment());
        accessibility.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                            {QStringLiteral("--launch-immediately")});
        ASSERT_TRUE(accessibility.waitForStarted(10'000));

        auto app = desktop.launchApp();
        const fs::path state = desktop.home().path() / ".local/state/corvena-connect/file-manager-entries.json";
        ASSERT_TRUE(waitUntil([&] { return fs::exists(state); }, 20s)) << "the app wrote no entries";

        QProcess files;
        files.setProcessEnvironment(desktop.environment());
        files.start(QString::fromLatin1(manager.program),
                    QStringList(manager.arguments)
                        << QString::fromStdString((desktop.home().path() / "Awkward").string()));
        const auto window = desktop.waitForWindow("Awkward.*", 60s);
        ASSERT_TRUE(window) << manager.name << " showed no window";
        const auto key = [&](const char* keys) {
            desktop.run(QStringLiteral("xdotool"),
                        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromStdString(*window)});
            desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
        };
        std::string seen;
        const bool chosen = waitUntil(
            [&] {
                if (manager.clickFirst) {
                    desktop.run(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                 QString::fromStdString(*window), QStringLiteral("700"), QStringLiteral("450"),
                                 QStringLiteral("click"), QStringLiteral("1")});
                }
                key("ctrl+a");
                if (manager.byKey) {
                    key("ctrl+alt+c");
                    const auto shown = desktop.waitForWindow("Corvena Connect", 5s);
                    if (!shown) {
                        return false;
                    }
                    // Keys that came before the view took Ctrl+A hand over nothing, and the app
                    // says so in an alert of the same title: that one is closed and the keys
                    // pressed again.
                    if (waitUntil([&] { return promptedFileIn(desktop, desktop.home().path() / "Awkward"); }, 5s)) {
                        return true;
                    }
                    desktop.pressKey(*shown, "Return");
                    desktop.waitForNoWindow("Corvena Connect", 5s);
                    return false;
                }
                if (manager.chooseByKeys != nullptr) {
                    // The pointer out of the way: an item under it would be the one chosen.
                    desktop.run(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
                }
                key(manager.menuKey);
                if (manager.chooseByKeys != nullptr) {
                    desktop.run(QStringLiteral("sleep"), {QStringLiteral("1")}); // the menu comes up
                    desktop.run(QStringLiteral("xdotool"),
                                QStringList{QStringLiteral("key")}
                                    + QString::fromLatin1(manager.chooseByKeys).split(QLatin1Char(' ')));
                    return desktop.waitForWindow("Corvena Connect", 5s).has_value();
                }
                QProcess click;
                click.setProcessEnvironment(desktop.environment());
                click.setProcessChannelMode(QProcess::MergedChannels);
                click.start(QStringLiteral("/usr/bin/python3"),
                            {QString::fromStdString(script.string()), QString::fromLatin1(manager.accessibleName),
                             QStringLiteral("Add to Corvena"),
                             manager.reportsShownMenus ? QStringLiteral("shown") : QStringLiteral("any")});
                click.waitForFinished(30'000);
                seen = click.readAll().toStdString();
                if (click.exitCode() != 0) {
                    key("Escape");
                }
                return click.exitCode() == 0;
            },
            90s);
        ASSERT_TRUE(chosen) << "no \"Add to Corvena\" in " << manager.name << ": " << seen;

        // One prompt for the six: Add All (6) is its default button.
        const auto prompt = desktop.waitForWindow("Corvena Connect", 30s);
        ASSERT_TRUE(prompt) << "no prompt from " << manager.name << ": " << files.readAllStandardError().toStdString();
        ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
        const auto copied = [&](std::size_t i) { return readFile(masters / awkwardNames[i]) == audioBytes(i); };
        const auto allCopied = [&] {
            for (std::size_t i = 0; i < awkwardNames.size(); ++i) {
                if (!copied(i)) {
                    return false;
                }
            }
            return true;
        };
        waitUntil(allCopied, 30s);
        for (std::size_t i = 0; i < awkwardNames.size(); ++i) {
            EXPECT_TRUE(copied(i)) << awkwardNames[i] << ": not copied whole";
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(masters), {}), 6) << "the six and nothing else";
        EXPECT_TRUE(desktop.waitForNoWindow("Corvena Connect", 10s)) << "a second prompt";

        stopProcess(files);
        stopProcess(*app);
        stopProcess(accessibility);
    }
    if (ran == 0) {
        GTEST_SKIP() << "no file manager installed";
    }
}

// 2,000 selected files of 64-byte paths, more than fit in the command line Thunar's custom
// actions run: with thunarx-python our extension hands them over on the helper's standard input,
// and Ctrl+Alt+C (its item keeps the custom action's key) reaches one prompt for all of them.
// The time from the key to the prompt is printed (the benchmark of this route).
TEST(RealFileManager, ThunarHandsTwoThousandFilesToOnePrompt)
{
    if (!available("/usr/bin/thunar") || !available("/usr/lib/x86_64-linux-gnu/thunarx-3/thunarx-python.so")
        || !available("/usr/lib/x86_64-linux-gnu/girepository-1.0/Thunarx-3.0.typelib")) {
        // Installed on the Debian releases the file-manager cases were tried on.
        GTEST_SKIP() << "needs thunar, thunarx-python and gir1.2-thunarx-3.0 (scripts/packages.sh: "
                        "CC_FILE_MANAGER_PACKAGES)";
    }
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}});
    const fs::path folder = desktop.home().makeDir("Big");
    constexpr std::size_t count = 2000;
    constexpr std::size_t pathLength = 64;
    ASSERT_LT(folder.string().size() + 1 + 14, pathLength) << folder;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "take-" + std::to_string(10000 + i) + "-";
        name += std::string(pathLength - folder.string().size() - 1 - name.size() - 4, 'x') + ".wav";
        names.push_back(name);
        desktop.home().writeFile("Big/" + name, std::string(64, static_cast<char>(i)));
    }
    ASSERT_EQ((folder / names.front()).string().size(), pathLength);

    auto app = desktop.launchApp();
    const fs::path state = desktop.home().path() / ".local/state/corvena-connect/file-manager-entries.json";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(state); }, 20s)) << "the app wrote no entries";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(desktop.runtimeDir() / "corvena-connect/services.sock"); }, 20s));

    QProcess thunar;
    thunar.setProcessEnvironment(desktop.environment());
    thunar.start(QStringLiteral("/usr/bin/thunar"), {QString::fromStdString(folder.string())});
    const auto window = desktop.waitForWindow("Big - Thunar", 30s);
    ASSERT_TRUE(window) << "Thunar showed no window";
    const auto key = [&](const char* keys) {
        desktop.run(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromStdString(*window)});
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
    };
    // Every file selected (Thunar has listed the folder by the time its window is mapped) and the
    // key pressed, again until it reaches a prompt.
    std::optional<std::string> prompt;
    std::chrono::steady_clock::duration took{};
    waitUntil(
        [&] {
            key("ctrl+a");
            const auto pressed = std::chrono::steady_clock::now();
            key("ctrl+alt+c");
            prompt = desktop.waitForWindow("Corvena Connect", 10s);
            took = std::chrono::steady_clock::now() - pressed;
            return prompt.has_value();
        },
        60s);
    ASSERT_TRUE(prompt) << "no prompt from Ctrl+Alt+C with 2,000 files: "
                        << thunar.readAllStandardError().toStdString();
    std::cout << "2,000 files of 64-byte paths from Thunar's Ctrl+Alt+C to the prompt: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

    // One prompt for all of them: Add All copies every one.
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
    const auto copiedCount = [&] { return std::distance(fs::directory_iterator(masters), {}); };
    waitUntil([&] { return copiedCount() == static_cast<long>(count); }, 60s);
    EXPECT_EQ(copiedCount(), static_cast<long>(count));
    for (std::size_t i = 0; i < count; i += 199) {
        EXPECT_EQ(readFile(masters / names[i]), std::string(64, static_cast<char>(i))) << names[i];
    }
    EXPECT_TRUE(desktop.waitForNoWindow("Corvena Connect", 10s)) << "a second prompt";
    stopProcess(thunar);
    stopProcess(*app);
}
