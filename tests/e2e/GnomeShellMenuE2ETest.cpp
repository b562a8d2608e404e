// The menu GNOME Shell's AppIndicator extension draws for the app follows the session row as a
// stand-in DAW starts and quits: while the menu is open, and at the next opening after a change
// made while it was closed (the extension keeps the rows it read until the app tells it of a
// change). The row of a session has a green dot, "No session detected" a grey ring: the dot's
// green in the drawn menu tells the two apart.
#include "e2e/AppProcess.h"
#include "e2e/GnomeShellPanel.h"
#include "Support/ChildProcess.h"
#include "Support/QtEventLoop.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>

using namespace cc::e2e;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;

namespace {

// Pixels of a clear green (the session row's dot).
int greenPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.green() >= 100 && c.green() > c.red() + 50 && c.green() > c.blue() + 50 ? 1 : 0;
        }
    }
    return count;
}

int changedPixels(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(GnomeShellMenu, TheSessionRowFollowsADawWhileTheMenuIsOpenAndAtItsNextOpening)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-shell")).isEmpty()) {
        GTEST_SKIP() << "gnome-shell is not installed (scripts/packages.sh: CC_DESKTOP_PACKAGES)";
    }
    HeadlessDesktop desktop(false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    GnomeShellPanel panel(desktop, 0.17);
    ASSERT_TRUE(panel.ready()) << panel.error();

    const auto masters = desktop.home().makeDir("Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}});
    const auto document = desktop.home().writeFile("Projects/Night Drive/Night Drive.rpp", "<REAPER_PROJECT\n>\n");
    const auto session = document.parent_path();
    auto app = desktop.launchApp();

    // The icon, and the screen under the top bar where its menu drops down.
    DrawnOver icon;
    ASSERT_TRUE(waitUntil(
        [&] {
            processEventsFor(300ms);
            const auto shot = screenArea(desktop, panel.strip());
            icon = shot ? drawnOver(panel.picture(), *shot) : DrawnOver{};
            return icon.isGlyph;
        },
        20s))
        << "no icon in the top bar";
    const QPoint click = icon.bounds.center();
    const int left = std::clamp(click.x() - 300, 0, 1280 - 600);
    const Geometry below{left, panel.strip().height, 600, 320};
    const auto closed = screenArea(desktop, below);
    ASSERT_TRUE(closed.has_value());
    // The menu as it shows once drawn whole (its picture no longer changing), or absent when
    // nothing drops down.
    const auto openMenu = [&]() -> std::optional<QImage> {
        desktop.run("xdotool", {"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"});
        std::optional<QImage> shot;
        std::optional<QImage> previous;
        waitUntil(
            [&] {
                processEventsFor(300ms);
                previous = shot;
                shot = screenArea(desktop, below);
                return shot && previous == shot && changedPixels(*closed, *shot) > 5000;
            },
            10s);
        return shot && changedPixels(*closed, *shot) > 5000 ? shot : std::nullopt;
    };
    const auto closeMenu = [&] {
        desktop.run("xdotool", {"key", "Escape"});
        return waitUntil(
            [&] {
                processEventsFor(200ms);
                const auto shot = screenArea(desktop, below);
                return shot && changedPixels(*closed, *shot) < 500;
            },
            10s);
    };

    auto menu = openMenu();
    ASSERT_TRUE(menu.has_value()) << "no menu dropped down from the icon";
    EXPECT_EQ(greenPixels(*menu), 0) << "a session's green dot before any DAW ran";

    // The DAW starts while the menu is open.
    auto daw =
        cc::testsupport::holdingFilesOpen({document.string()}, cc::testsupport::reaperStandIn(desktop.home().path()));
    ASSERT_TRUE(daw.waitUntilOpen(3, document.string()));
    ASSERT_TRUE(waitUntilWatching(*app, session, 30s)) << "the app never found the session";
    EXPECT_TRUE(waitUntil(
        [&] {
            processEventsFor(200ms);
            const auto shot = screenArea(desktop, below);
            return shot && greenPixels(*shot) > 4;
        },
        5s))
        << "the open menu kept its row after the session opened";
    ASSERT_TRUE(closeMenu()) << "the menu did not close";

    // The DAW quits while the menu is closed: the next opening shows it.
    daw.kill();
    ASSERT_TRUE(waitUntil([&] { return !inotifyWatchOn(*app, session); }, 30s)) << "the app kept the session";
    menu = openMenu();
    ASSERT_TRUE(menu.has_value()) << "no menu dropped down from the icon";
    EXPECT_EQ(greenPixels(*menu), 0) << "the menu opened after the DAW quit still shows its session";
    ASSERT_TRUE(closeMenu()) << "the menu did not close";

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}
