// A new user sets the app up with the mouse and the keyboard only: clicks the tray icon, opens
// Preferences, adds a destination folder through the chooser, sees it in the window and in the
// settings file, and quits from the menu.
#include "e2e/AppWindows.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <cstdio>

using namespace cc::e2e;
using cc::testsupport::waitUntil;

namespace {

std::string settingsValue(const HeadlessDesktop& desktop)
{
    QSettings settings(QString::fromStdString(desktop.userDefaultsFile().string()), QSettings::IniFormat);
    return settings.value("settingsStore_v1").toByteArray().toStdString();
}

} // namespace

TEST(MenuAndPreferences, aFolderAddedThroughTheWindowIsSavedAndQuitFromTheMenuEndsTheApp)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto masters = desktop.home().makeDir("Dropbox/Masters");

    auto app = desktop.launchApp();
    std::optional<Geometry> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon(desktop)).has_value(); }, 30s)) << "no tray icon";

    // A click on the icon opens the menu; its first row that can be chosen is "Preferences…".
    ASSERT_TRUE(openMenu(desktop, *icon)) << "the menu did not open";
    ASSERT_TRUE(type(desktop, {"Down", "Return"}));
    const auto window = desktop.waitForWindow("Corvena Connect", 15s);
    ASSERT_TRUE(window) << "Preferences did not open";
    const auto before = geometryOf(desktop, *window);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->width, 480);

    // The first Tab shows the focus on the login switch at the top, the next one moves it to
    // "+ Add"; press it, type the folder into the chooser.
    ASSERT_TRUE(waitUntil([&] { return activeWindow(desktop) == *window; }, 15s)) << "the window has no focus";
    ASSERT_TRUE(type(desktop, {"Tab", "Tab", "Return"}));
    // The chooser has a title of its own.
    ASSERT_TRUE(waitUntil([&] { return !desktop.windowsTitled("Choose Corvena Folders").empty(); }, 15s))
        << "no chooser";
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto active = activeWindow(desktop);
            return !active.empty() && active != *window;
        },
        15s))
        << "the chooser has no focus";
    ASSERT_TRUE(desktop.run("xdotool", {"type", "--delay", "20", QString::fromStdString(masters.string())}).first == 0);
    // The first Return may only close the completion list under the field.
    for (int attempt = 0; attempt < 3 && !desktop.windowsTitled("Choose Corvena Folders").empty(); ++attempt) {
        type(desktop, {"Return"});
        waitUntil([&] { return desktop.windowsTitled("Choose Corvena Folders").empty(); }, 3s);
    }
    ASSERT_TRUE(waitUntil([&] { return settingsValue(desktop).find(masters.string()) != std::string::npos; }, 15s))
        << "the folder never reached the settings file: " << settingsValue(desktop);
    EXPECT_NE(settingsValue(desktop).find("\"name\":\"Masters\""), std::string::npos) << settingsValue(desktop);

    // The window now holds the folder's row (name and path) where the empty-list line was.
    std::optional<Geometry> after;
    EXPECT_TRUE(waitUntil(
        [&] {
            after = geometryOf(desktop, *window);
            return after && after->height > before->height;
        },
        10s))
        << "the window did not grow by the folder's row";

    // Quit from the menu: its last row.
    ASSERT_TRUE(openMenu(desktop, *icon)) << "the menu did not open";
    ASSERT_TRUE(type(desktop, {"Up", "Return"}));
    ASSERT_TRUE(app->waitForFinished(20000)) << "the app did not quit";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_NE(settingsValue(desktop).find(masters.string()), std::string::npos) << "settings on disk after quitting";
}

TEST(MenuAndPreferences, withoutATrayThePreferencesWindowOpensAtStartAndCtrlQQuits)
{
    HeadlessDesktop desktop(/*withTray=*/false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();

    auto app = desktop.launchApp();
    const auto window = desktop.waitForWindow("Corvena Connect", 30s);
    ASSERT_TRUE(window) << "with no tray the app showed nothing";
    const auto geometry = geometryOf(desktop, *window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 480);
    // Titled and closable only: the window asks for no maximise or minimise button (Motif
    // hints, which xfwm4, Mutter and KWin follow; openbox draws its buttons whatever a window
    // asks) and cannot be resized, so the window manager allows no maximising either.
    const auto [status, hints] =
        desktop.run("xprop", {"-id", QString::fromStdString(*window), "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS"});
    ASSERT_EQ(status, 0);
    unsigned flags = 0;
    unsigned functions = 0;
    unsigned decorations = 0;
    ASSERT_EQ(
        std::sscanf(hints.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags, &functions, &decorations),
        3)
        << hints;
    EXPECT_EQ(decorations & 0x01U, 0U) << "all decorations asked for";
    EXPECT_EQ(decorations & (0x20U | 0x40U), 0U) << "a minimise or maximise button asked for";
    EXPECT_EQ(functions & 0x10U, 0U) << "maximising offered";
    EXPECT_EQ(hints.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << hints;

    ASSERT_TRUE(desktop.pressKey(*window, "ctrl+q"));
    ASSERT_TRUE(app->waitForFinished(20000)) << "Ctrl+Q in the window did not quit";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

// The very first start (no settings yet) shows the window beside the icon, so the user sees
// what to set up; the next start shows only the icon.
TEST(MenuAndPreferences, theVeryFirstStartOpensTheWindowOnce)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    desktop.firstStart();
    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntil([&] { return trayIcon(desktop).has_value(); }, 30s)) << "no tray icon";
    EXPECT_TRUE(desktop.waitForWindow("Corvena Connect", 15s)) << "the first start showed no window";
    stopProcess(*app);

    auto again = desktop.launchApp();
    ASSERT_TRUE(waitUntil([&] { return trayIcon(desktop).has_value(); }, 30s)) << "no tray icon";
    EXPECT_FALSE(desktop.waitForWindow("Corvena Connect", 3s)) << "the window opened again";
    stopProcess(*again);
}

// A window manager may destroy the window instead of asking it to close: the next "show the
// window" (a second start here) makes it again rather than showing nothing.
TEST(MenuAndPreferences, aWindowDestroyedByTheWindowManagerIsMadeAgainWhenAskedFor)
{
    HeadlessDesktop desktop(/*withTray=*/false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    auto app = desktop.launchApp();
    const auto window = desktop.waitForWindow("Corvena Connect", 30s);
    ASSERT_TRUE(window) << "with no tray the app showed nothing";

    // xdotool's windowclose destroys the X window itself, as such a window manager does.
    ASSERT_EQ(desktop.run("xdotool", {"windowclose", QString::fromStdString(*window)}).first, 0);
    ASSERT_TRUE(desktop.waitForNoWindow("Corvena Connect", 10s));
    ASSERT_EQ(app->state(), QProcess::Running) << "the app ended with its window";

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto second = desktop.launchApp();
        ASSERT_TRUE(second->waitForFinished(20000));
        EXPECT_EQ(second->exitCode(), 0);
        const auto again = desktop.waitForWindow("Corvena Connect", 20s);
        ASSERT_TRUE(again) << "a second start showed nothing";
        if (round == 1) {
            // And destroyed once more, it comes back once more.
            ASSERT_EQ(desktop.run("xdotool", {"windowclose", QString::fromStdString(*again)}).first, 0);
            ASSERT_TRUE(desktop.waitForNoWindow("Corvena Connect", 10s));
        }
    }
    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}
