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

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace cc::e2e;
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
        waitUntil([] { return false; }, 300ms);
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)});
        waitUntil([] { return false; }, 300ms);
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
