#include "Platform/Linux/Processes/ProcWorkspace.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"
#include "Support/SkipReport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using cc::platform::WorkspaceNotification;
using cc::platform::linux_backend::ProcWorkspace;

// A virtual X display of its own, with this test playing the window manager's part: it sets
// the root window's client list and active window as an EWMH window manager would.
class X11DesktopEventsTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) {
            CC_SKIP_WITHOUT_REAL_PROGRAM("Xvfb is not installed");
        }
        xvfb.start("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        ASSERT_TRUE(cc::testsupport::waitUntil([&] { return xvfb.canReadLine(); }));
        display = ":" + xvfb.readLine().trimmed().toStdString();
        savedDisplay = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
        setenv("DISPLAY", display.c_str(), 1);
        connection = xcb_connect(display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    void TearDown() override
    {
        if (connection) {
            xcb_disconnect(connection);
        }
        if (savedDisplay) {
            setenv("DISPLAY", savedDisplay->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            if (!xvfb.waitForFinished(3000)) {
                xvfb.kill();
                xvfb.waitForFinished(3000);
            }
        }
    }

    xcb_atom_t atom(const char* name)
    {
        const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const auto result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }
    void setProperty(xcb_window_t window, const char* name, xcb_atom_t type, std::vector<std::uint32_t> values)
    {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(name), type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
        xcb_flush(connection);
    }
    xcb_window_t windowOf(std::int32_t pid)
    {
        const auto window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        setProperty(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(pid)});
        return window;
    }
    void settle() { cc::testsupport::processEventsFor(std::chrono::milliseconds(300)); }

    QProcess xvfb;
    std::string display;
    std::optional<std::string> savedDisplay;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

TEST_F(X11DesktopEventsTest, ClientListChangeAnnouncesALaunchAtOnce)
{
    const cc::testsupport::TempDir dir;
    const auto executable = cc::testsupport::reaperStandIn(dir.path());

    // Scans an hour apart: only the X server can tell about the launch in time.
    ProcWorkspace workspace({std::chrono::hours(1), true});
    int launches = 0;
    workspace.addObserver(WorkspaceNotification::didLaunchApplication, [&] { ++launches; });
    ASSERT_TRUE(workspace.hasDesktopEvents());

    const cc::testsupport::ChildProcess reaper(executable, {"600"});
    // Watched through a listing of its own: a listing of the observed workspace would announce
    // the launch itself.
    const ProcWorkspace lister;
    ASSERT_TRUE(cc::testsupport::waitUntil([&] {
        for (const auto& application : lister.runningApplications()) {
            if (application.processIdentifier == reaper.pid() && application.bundleIdentifier) {
                return true;
            }
        }
        return false;
    }));
    settle();
    EXPECT_EQ(launches, 0);

    const auto window = windowOf(reaper.pid());
    setProperty(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {window});
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return launches >= 1; }, std::chrono::seconds(3)));
}

// With the desktop's events the scans come rarer, yet a DAW that opens no window (a headless
// session engine) is still announced within 10 s.
TEST_F(X11DesktopEventsTest, WindowlessApplicationIsStillAnnouncedWithinTenSeconds)
{
    const cc::testsupport::TempDir dir;
    const auto executable = cc::testsupport::reaperStandIn(dir.path());
    ProcWorkspace workspace; // default options: what the app runs with
    std::int32_t childPid = 0;
    bool launchSeen = false;
    workspace.addObserver(WorkspaceNotification::didLaunchApplication, [&] {
        for (const auto& application : workspace.runningApplications()) {
            launchSeen = launchSeen || (application.processIdentifier == childPid && application.bundleIdentifier);
        }
    });
    ASSERT_TRUE(workspace.hasDesktopEvents());
    const cc::testsupport::ChildProcess reaper(executable, {"600"});
    childPid = reaper.pid();
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return launchSeen; }, std::chrono::seconds(10)));
}

TEST_F(X11DesktopEventsTest, ActiveWindowOfAnotherProcessAnnouncesActivation)
{
    ProcWorkspace workspace({std::chrono::hours(1), true});
    int activations = 0;
    workspace.addObserver(WorkspaceNotification::didActivateApplication, [&] { ++activations; });

    const auto first = windowOf(::getpid());
    const auto sameProcess = windowOf(::getpid());
    const auto other = windowOf(::getppid());
    setProperty(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {first});
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return activations == 1; }, std::chrono::seconds(3)));
    setProperty(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {sameProcess});
    settle();
    EXPECT_EQ(activations, 1) << "same application stays active";
    setProperty(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {other});
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return activations == 2; }, std::chrono::seconds(3)));
    setProperty(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {first});
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return activations == 3; }, std::chrono::seconds(3)))
        << "back to a window seen before";

    // The window list changed: a window id may now stand for a window of another process.
    setProperty(first, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getppid())});
    setProperty(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {other});
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return activations == 4; }, std::chrono::seconds(3)));
    setProperty(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {first, other});
    setProperty(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {first});
    settle();
    EXPECT_EQ(activations, 4) << "the same process as before stays active";
}

TEST(X11DesktopEvents, NoDisplayMeansNoDesktopEvents)
{
    const auto saved = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    unsetenv("DISPLAY");
    ProcWorkspace workspace;
    workspace.addObserver(WorkspaceNotification::didLaunchApplication, [] {});
    EXPECT_FALSE(workspace.hasDesktopEvents());
    if (saved) {
        setenv("DISPLAY", saved->c_str(), 1);
    }
}

} // namespace
