// The built app started outside any desktop session (an SSH shell, a broken autostart entry).
#include "Support/TempDir.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/QtEventLoop.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

TEST(DesktopSession, withoutADisplayTheAppSaysItNeedsADesktopSessionAndExitsWithOne)
{
    cc::testsupport::TempDir home;
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    auto environment = QProcessEnvironment::systemEnvironment();
    cc::e2e::HeadlessDesktop::keepOffTheNetwork(environment);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    environment.insert("HOME", QString::fromStdString(home.str()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / ".config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home.path() / "run").string()));

    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(cc::e2e::HeadlessDesktop::appExecutable(), {});
    ASSERT_TRUE(app.waitForFinished(20000)) << "the app kept running without a display";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "it ended by a signal (Qt's abort)";
    EXPECT_EQ(app.exitCode(), 1);
    const QString errors = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(errors.contains("needs a desktop session")) << errors.toStdString();
    EXPECT_EQ(errors.trimmed().count('\n'), 0) << "one line: " << errors.toStdString();
    EXPECT_FALSE(errors.contains("Reinstalling")) << errors.toStdString();
    EXPECT_TRUE(app.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "run" / "corvena-connect" / "services.sock"));
}

namespace {

// The process ids of `parent`'s children.
std::vector<pid_t> childrenOf(qint64 parent)
{
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t pid = 0;
    while (list >> pid) {
        children.push_back(pid);
    }
    return children;
}

bool mapsLibrary(pid_t pid, const std::string& library)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whether the process has its own handler for SIGTERM yet (it then shuts down in order).
bool catchesTermination(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            return (caught & (1ULL << (SIGTERM - 1))) != 0;
        }
    }
    return false;
}

} // namespace

TEST(DesktopSession, inAWaylandSessionTheAppRunsAsANativeWaylandClient)
{
    cc::testsupport::TempDir home;
    auto environment = QProcessEnvironment::systemEnvironment();
    cc::e2e::HeadlessDesktop::keepOffTheNetwork(environment);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    environment.insert("HOME", QString::fromStdString(home.str()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / ".config").string()));
    environment.insert("XDG_SESSION_TYPE", "wayland");

    // The compositor's script runs the app in its place (exec), as a desktop session would; the
    // script chooses nothing for Qt: the app finds the Wayland display by itself.
    QProcess session;
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::ForwardedChannels);
    session.start(QString::fromUtf8(CC_SOURCE_DIR "/scripts/with-wayland.sh"),
                  {"env", "-u", "QT_QPA_PLATFORM", cc::e2e::HeadlessDesktop::appExecutable()});
    ASSERT_TRUE(session.waitForStarted(10000));

    pid_t app = 0;
    const bool native = cc::testsupport::waitUntil(
        [&] {
            for (const pid_t child : childrenOf(session.processId())) {
                if (mapsLibrary(child, "libQt6WaylandClient")) {
                    app = child;
                    return true;
                }
            }
            return session.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(native && app != 0) << "the app never connected to the Wayland display";
    EXPECT_FALSE(mapsLibrary(app, "libqxcb")) << "it went through X11";
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return catchesTermination(app); }, std::chrono::seconds(20)));

    ::kill(app, SIGTERM);
    ASSERT_TRUE(session.waitForFinished(20000));
    EXPECT_EQ(session.exitCode(), 0) << "the app did not end in order";
}
