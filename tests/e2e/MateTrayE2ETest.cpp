// MATE's notification area applet with the app's item: a left click (the applet sends Activate,
// with a point relative to itself) opens the app's menu at the pointer on the icon, not in a
// corner of the screen; a right click opens the applet's own menu from the exported one, its
// session row led by the dot. CC_TRAY_SHOTS keeps the menus as `mate-menu-<button>.png`.
#include "e2e/AppWindows.h"
#include "e2e/MatePanel.h"
#include "Support/QtEventLoop.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

using namespace cc::e2e;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;

namespace {

// The applet's own menu: a window of its process below the panel.
std::optional<Geometry> appletMenu(const HeadlessDesktop& desktop)
{
    const auto [status, out] =
        desktop.run("xdotool", {"search", "--onlyvisible", "--classname", "^notification-area-applet$"});
    std::istringstream ids(out);
    std::string id;
    while (status == 0 && std::getline(ids, id)) {
        const auto geometry = geometryOf(desktop, id);
        if (geometry && geometry->height > 40 && geometry->y >= 20) {
            return geometry;
        }
    }
    return std::nullopt;
}

std::optional<Geometry> appMenu(const HeadlessDesktop& desktop)
{
    return appWindow(desktop, [](const Geometry& g) { return g.height > 64 && g.y >= 20; });
}

// How far `point` lies from the rectangle (0 inside it).
int distance(const QPoint& point, const Geometry& area)
{
    const int dx = std::max({area.x - point.x(), 0, point.x() - (area.x + area.width)});
    const int dy = std::max({area.y - point.y(), 0, point.y() - (area.y + area.height)});
    return std::max(dx, dy);
}

TEST(MateTray, ALeftClickOpensTheMenuAtThePointerAndTheAppletsMenuShowsTheSessionDot)
{
    if (QStandardPaths::findExecutable("mate-panel").isEmpty()) {
        GTEST_SKIP() << "mate-panel is not installed (scripts/packages.sh: CC_DESKTOP_PACKAGES)";
    }
    HeadlessDesktop desktop(false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    MatePanel panel(desktop, 0.94);
    ASSERT_TRUE(panel.ready()) << panel.error();
    auto app = desktop.launchApp();
    QRect icon;
    waitUntil(
        [&] {
            const auto shot = screenArea(desktop, panel.strip());
            icon = shot ? drawnOver(panel.picture(), *shot).bounds : QRect();
            return !icon.isEmpty();
        },
        20s);
    ASSERT_FALSE(icon.isEmpty()) << "no icon on the panel";
    processEventsFor(1500ms); // the app's colour, once it has looked at the panel
    const QPoint at = icon.center();

    for (const char* button : {"1", "3"}) {
        SCOPED_TRACE(std::string("button ") + button);
        ASSERT_EQ(
            desktop.run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", button})
                .first,
            0);
        const bool left = std::string(button) == "1";
        std::optional<Geometry> menu;
        ASSERT_TRUE(waitUntil([&] { return (menu = left ? appMenu(desktop) : appletMenu(desktop)).has_value(); }, 15s))
            << "no menu opened";
        processEventsFor(700ms); // drawn
        const QRect onScreen = QRect(menu->x, menu->y, menu->width, menu->height) & QRect(0, 0, 1280, 800);
        const auto shot = screenArea(desktop, {onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height()});
        ASSERT_TRUE(shot.has_value()) << "the screen could not be read at " << menu->x << "," << menu->y << " "
                                      << menu->width << "x" << menu->height;
        if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
            shot->save(QString::fromUtf8(keep) + "/mate-menu-" + button + ".png");
        }
        // Both open just below the icon, at the pointer (shifted left to stay on the screen).
        EXPECT_LE(distance(at, *menu), 24) << "the menu at " << menu->x << "," << menu->y;
        if (!left) {
            // The session row's dot, the picture of its row: GTK draws a row's picture a dozen
            // pixels in from the menu's edge and its label past 26 pixels; without the picture,
            // the first row's first ink is its label's. (Inside the menu's border.)
            const QImage row = shot->copy(3, 3, shot->width() - 6, 27);
            const QRect ink = drawnOn(row, row.pixelColor(row.width() - 2, 12));
            ASSERT_FALSE(ink.isEmpty()) << "an empty first row";
            EXPECT_LT(ink.left() + 3, 22) << "no dot before the session row's label";
        }
        desktop.run("xdotool", {"key", "Escape"});
        EXPECT_TRUE(waitUntil([&] { return !(left ? appMenu(desktop) : appletMenu(desktop)).has_value(); }, 10s))
            << "the menu stayed open";
    }
    stopProcess(*app);
}

} // namespace
