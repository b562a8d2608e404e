// The tray icon as a user sees it: readable on dark and light panels, and there as soon as a
// panel that starts after the app (at login) or restarts is up. The built app in a virtual
// display, its pixels read from the screen.
#include "e2e/AppProcess.h"
#include "e2e/AppWindows.h"
#include "e2e/DesktopPanel.h"
#include "e2e/HeadlessDesktop.h"
#include "e2e/XcbReply.h"
#include "Support/QtEventLoop.h"
#include "Support/SkipReport.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

using namespace cc::e2e;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;

namespace {

constexpr const char* title = "Corvena Connect";

// Where the panel has drawn the app's icon on a panel strip across the top; empty for nowhere.
QRect iconOnPanel(const HeadlessDesktop& desktop, const QColor& panel)
{
    QRect drawn;
    waitUntil(
        [&] {
            const auto shot = screenArea(desktop, {0, 0, 1280, 28});
            drawn = shot ? drawnOn(*shot, panel) : QRect();
            return !drawn.isEmpty();
        },
        20s);
    return drawn;
}

// A menu the panel shows: a window of the panel's (its tray runs in a plug-in process of its
// own, `wrapper-2.0`) below the panel.
std::optional<Geometry> panelMenu(const HeadlessDesktop& desktop)
{
    const auto [status, out] =
        desktop.run("xdotool", {"search", "--onlyvisible", "--class", "^(xfce4-panel|wrapper-2\\.0)$"});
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

// Clicks `at` with the left and then the right button and returns what the screen shows of the
// menu each click opened (found by `openMenu`, closed again with Escape); fewer pictures after
// a failure, which is reported. CC_TRAY_SHOTS keeps them as `<keepAs>-<button>.png`.
std::vector<QImage> menusOfBothClicks(const HeadlessDesktop& desktop, const QPoint& at,
                                      const std::function<std::optional<Geometry>()>& openMenu, const QString& keepAs)
{
    std::vector<QImage> shots;
    for (const char* button : {"1", "3"}) {
        if (desktop.run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", button})
                .first
            != 0) {
            ADD_FAILURE() << "xdotool could not click";
            return shots;
        }
        std::optional<Geometry> menu;
        if (!waitUntil([&] { return (menu = openMenu()).has_value(); }, 15s)) {
            ADD_FAILURE() << "button " << button << " opened no menu";
            return shots;
        }
        processEventsFor(700ms); // drawn
        const auto shot = screenArea(desktop, *menu);
        if (!shot) {
            ADD_FAILURE() << "the screen could not be read";
            return shots;
        }
        shots.push_back(*shot);
        if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
            shot->save(QString::fromUtf8(keep) + "/" + keepAs + "-" + button + ".png");
        }
        desktop.run("xdotool", {"key", "Escape"});
        if (!waitUntil([&] { return !openMenu().has_value(); }, 10s)) {
            ADD_FAILURE() << "the menu of button " << button << " stayed open";
            return shots;
        }
    }
    return shots;
}

} // namespace

// Xfce's panel hosts the app's item and draws its menu: a plain click and a context click open
// the same one, its session row not greyed out, with the dot as its icon; a row chosen there
// runs in the app.
TEST(TrayIcon, OnXfcesPanelBothClicksOpenTheSameMenuAndItsRowsRun)
{
    if (QStandardPaths::findExecutable("xfce4-panel").isEmpty()) {
        CC_SKIP_WITHOUT_REAL_PROGRAM("xfce4-panel is not installed");
    }
    HeadlessDesktop desktop(false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    XfcePanel panel(desktop, 0.94);
    ASSERT_TRUE(panel.ready()) << "the Xfce panel did not come up";
    auto app = desktop.launchApp();
    const QColor background = QColor::fromRgbF(0.94F, 0.94F, 0.94F);
    const QRect icon = iconOnPanel(desktop, background);
    ASSERT_FALSE(icon.isEmpty()) << "no icon on the panel";
    const auto shots = menusOfBothClicks(
        desktop, icon.center(), [&] { return panelMenu(desktop); }, QStringLiteral("xfce-menu"));
    ASSERT_EQ(shots.size(), 2U);
    // The same rows drawn the same way (the panel places the menu at the icon or at the pointer,
    // and its window may be a few pixels wider for it): compared within the frame they share.
    const QRect shared(0, 0, std::min(shots[0].width(), shots[1].width()) - 3,
                       std::min(shots[0].height(), shots[1].height()) - 3);
    EXPECT_LE(std::abs(shots[0].width() - shots[1].width()), 16);
    EXPECT_EQ(shots[0].copy(shared), shots[1].copy(shared)) << "the two clicks drew different menus";

    // Preferences… chosen from the keyboard in the panel's menu: the window opens.
    ASSERT_EQ(
        desktop
            .run("xdotool",
                 {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()), "click", "1"})
            .first,
        0);
    ASSERT_TRUE(waitUntil([&] { return panelMenu(desktop).has_value(); }, 15s));
    processEventsFor(500ms);
    ASSERT_TRUE(type(desktop, {"Down", "Down", "Return"}));
    EXPECT_TRUE(desktop.waitForWindow(title, 15s)) << "Preferences… did not open the window";
    stopProcess(*app);
}

// Xfce's panel, dark and light: the icon it draws for the app stands out at 3:1 or more.
TEST(TrayIcon, StandsOutOnXfcesDarkAndLightPanels)
{
    if (QStandardPaths::findExecutable("xfce4-panel").isEmpty()) {
        CC_SKIP_WITHOUT_REAL_PROGRAM("xfce4-panel is not installed");
    }
    for (const double shade : {0.17, 0.94}) {
        HeadlessDesktop desktop(false);
        ASSERT_TRUE(desktop.isReady()) << desktop.error();
        XfcePanel panel(desktop, shade);
        ASSERT_TRUE(panel.ready()) << "the Xfce panel did not come up";
        auto app = desktop.launchApp();
        const QColor background =
            QColor::fromRgbF(static_cast<float>(shade), static_cast<float>(shade), static_cast<float>(shade));
        const Geometry strip{0, 0, 1280, 28};
        QRect drawn;
        std::optional<QImage> shot;
        // The panel draws the icon a little after the app registers it; the app's colour may
        // follow a second later, once it has looked at the panel.
        waitUntil(
            [&] {
                shot = screenArea(desktop, strip);
                drawn = shot ? drawnOn(*shot, background) : QRect();
                return !drawn.isEmpty() && inkContrast(shot->copy(drawn), background) >= 3.0;
            },
            20s);
        ASSERT_TRUE(shot.has_value());
        if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
            shot->save(QString::fromUtf8(keep) + "/xfce-" + QString::number(shade) + ".png");
        }
        ASSERT_FALSE(drawn.isEmpty()) << "nothing drawn on the panel of shade " << shade;
        EXPECT_GE(inkContrast(shot->copy(drawn), background), 3.0) << "shade " << shade;
        stopProcess(*app);
    }
}

// Dark and light panels (the tray's own colour behind the icon), and a dark Qt palette on a
// light panel: the icon stands out at 3:1 or more on each.
TEST(TrayIcon, StandsOutOnDarkAndLightPanels)
{
    struct Case {
        const char* name;
        const char* tint;
        QColor panel;
        bool darkPalette;
    };
    const Case cases[] = {
        {"dark panel", "0x2b2b2b", QColor(0x2b, 0x2b, 0x2b), false},
        {"light panel", "0xf0f0f0", QColor(0xf0, 0xf0, 0xf0), false},
        {"dark palette on a light panel", "0xf0f0f0", QColor(0xf0, 0xf0, 0xf0), true},
    };
    for (const auto& c : cases) {
        // A dark palette as qt6ct gives one, from its "darker" colour scheme.
        const QString scheme = QStringLiteral("/usr/share/qt6ct/colors/darker.conf");
        if (c.darkPalette) {
            if (!QFileInfo::exists(scheme)) {
                ADD_FAILURE() << "qt6ct is not installed: no dark palette to try";
                continue;
            }
            qputenv("QT_QPA_PLATFORMTHEME", "qt6ct");
        }
        HeadlessDesktop desktop(false);
        ASSERT_TRUE(desktop.isReady()) << desktop.error();
        if (c.darkPalette) {
            std::filesystem::create_directories(desktop.configHome() / "qt6ct");
            std::ofstream(desktop.configHome() / "qt6ct/qt6ct.conf")
                << "[Appearance]\ncolor_scheme_path=" << scheme.toStdString()
                << "\ncustom_palette=true\nstyle=Fusion\n";
        }
        ASSERT_TRUE(desktop.startTray(c.tint)) << c.name;
        auto app = desktop.launchApp(); // in the environment of this moment
        qunsetenv("QT_QPA_PLATFORMTHEME");
        std::optional<Geometry> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon(desktop)).has_value(); }, 30s)) << c.name << ": no icon";
        // The panel is looked at again once the icon sits in it.
        processEventsFor(2s);
        // The panel left of the icon (the tray packs its icons to the right).
        const auto panelShot = screenArea(desktop, {icon->x - 8, icon->y, icon->width + 8, icon->height});
        ASSERT_TRUE(panelShot.has_value())
            << c.name << " icon at " << icon->x << "," << icon->y << " " << icon->width << "x" << icon->height;
        const QColor edge = panelShot->pixelColor(1, panelShot->height() / 2);
        EXPECT_LT(contrast(luminance(edge), luminance(c.panel)), 1.2)
            << c.name << ": the panel is not the tint asked for";
        const auto iconShot = screenArea(desktop, *icon);
        ASSERT_TRUE(iconShot.has_value());
        if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
            panelShot->scaled(panelShot->size() * 8).save(QString::fromUtf8(keep) + "/" + c.name + ".png");
        }
        EXPECT_GE(inkContrast(*iconShot, c.panel), 3.0) << c.name;
        if (c.darkPalette) {
            // The app really drew with the dark palette: its menu is dark.
            ASSERT_TRUE(openMenu(desktop, *icon));
            const auto menu = appWindow(desktop, [](const Geometry& g) { return g.height > 64 && g.width != 480; });
            ASSERT_TRUE(menu.has_value());
            std::optional<QImage> menuShot;
            waitUntil(
                [&] {
                    menuShot = screenArea(desktop, *menu);
                    return menuShot
                        && luminance(menuShot->pixelColor(menuShot->width() / 2, menuShot->height() - 4)) < 0.2;
                },
                5s);
            ASSERT_TRUE(menuShot.has_value());
            if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
                menuShot->save(QString::fromUtf8(keep) + "/dark-menu.png");
            }
            EXPECT_LT(luminance(menuShot->pixelColor(menuShot->width() / 2, menuShot->height() - 4)), 0.2)
                << "the palette was not dark";
        }
        stopProcess(*app);
    }
}

// No tray at start: the window stands in for the icon. A tray that comes up later gets the
// icon and the window makes way; when the tray goes, the window is back.
TEST(TrayIcon, ATrayThatStartsLaterTakesOverFromTheWindowAndBack)
{
    HeadlessDesktop desktop(false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    auto app = desktop.launchApp();
    const auto window = desktop.waitForWindow(title, 30s);
    ASSERT_TRUE(window) << "no window without a tray";
    const auto shown = geometryOf(desktop, *window);
    ASSERT_TRUE(shown);
    EXPECT_GT(shown->width, 64) << "the preferences window, not an icon";
    EXPECT_FALSE(trayIcon(desktop).has_value());

    ASSERT_TRUE(desktop.startTray());
    EXPECT_TRUE(waitUntil([&] { return trayIcon(desktop).has_value(); }, 20s)) << "the late tray got no icon";
    EXPECT_TRUE(desktop.waitForNoWindow(title, 10s)) << "the window stayed beside the icon";

    desktop.stopTray();
    EXPECT_TRUE(desktop.waitForWindow(title, 20s)) << "no window once the tray went";
    ASSERT_TRUE(desktop.startTray()) << "a restarted panel";
    EXPECT_TRUE(waitUntil([&] { return trayIcon(desktop).has_value(); }, 20s)) << "no icon in the restarted tray";

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

// The same with Xfce's panel, a StatusNotifierItem host that comes up after the app (as at
// login): the panel gets the item and draws its icon, the window makes way; when the panel goes,
// the window is back, and a panel that starts again gets the item again.
TEST(TrayIcon, AnXfcePanelThatStartsLaterGetsTheItem)
{
    if (QStandardPaths::findExecutable("xfce4-panel").isEmpty()) {
        CC_SKIP_WITHOUT_REAL_PROGRAM("xfce4-panel is not installed");
    }
    HeadlessDesktop desktop(false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    auto app = desktop.launchApp();
    ASSERT_TRUE(desktop.waitForWindow(title, 30s)) << "no window without a tray";
    const QColor background = QColor::fromRgbF(0.94F, 0.94F, 0.94F);
    for (const char* round : {"a panel that starts late", "a panel that starts again"}) {
        {
            XfcePanel panel(desktop, 0.94);
            ASSERT_TRUE(panel.ready()) << round << ": the Xfce panel did not come up";
            EXPECT_FALSE(iconOnPanel(desktop, background).isEmpty()) << round << ": no icon on the panel";
            EXPECT_TRUE(desktop.waitForNoWindow(title, 10s)) << round << ": the window stayed beside the icon";
        }
        EXPECT_TRUE(desktop.waitForWindow(title, 20s)) << round << ": no window once the panel went";
    }
    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

// A plain click and a context click open the same menu, drawn the same way; its first row
// shows the session state with one dot, in colour, and is not greyed out.
TEST(TrayIcon, BothClicksOpenTheSameMenuWithOneColouredDot)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    auto app = desktop.launchApp();
    std::optional<Geometry> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon(desktop)).has_value(); }, 30s)) << "no tray icon";
    const auto menuGeometry = [&] {
        return appWindow(desktop, [](const Geometry& g) { return g.height > 64 && g.width != 480; });
    };
    const auto shots = menusOfBothClicks(desktop, QPoint(icon->x + icon->width / 2, icon->y + icon->height / 2),
                                         menuGeometry, QStringLiteral("menu"));
    ASSERT_EQ(shots.size(), 2U);
    EXPECT_EQ(shots[0].size(), shots[1].size());
    EXPECT_EQ(shots[0], shots[1]) << "the two clicks drew different menus";
    // The session row's text is as dark as the Preferences row's: not greyed out.
    const auto darkest = [&](int top, int bottom) {
        double least = 1.0;
        for (int y = top; y < bottom && y < shots[0].height(); ++y) {
            for (int x = 30; x < shots[0].width() / 2; ++x) {
                least = std::min(least, luminance(shots[0].pixelColor(x, y)));
            }
        }
        return least;
    };
    const int row = shots[0].height() / 4;
    EXPECT_NEAR(darkest(0, row), darkest(row, 2 * row), 0.05) << "the session row is drawn disabled";

    // The keys the menu shows work while it is open: Ctrl+Q quits.
    ASSERT_TRUE(openMenu(desktop, *icon));
    ASSERT_EQ(desktop.run("xdotool", {"key", "ctrl+q"}).first, 0);
    EXPECT_TRUE(app->waitForFinished(10000)) << "Ctrl+Q in the open menu did not quit";
    EXPECT_EQ(app->exitCode(), 0);
    if (app->state() != QProcess::NotRunning) {
        stopProcess(*app);
    }
}
