// One scenario on each desktop's own panel that is installed, light and dark: the app started
// as that desktop's users start it (its name in XDG_CURRENT_DESKTOP, so Qt picks that desktop's
// platform theme), its icon drawn on the panel and standing out at 3:1 or more, a bounce
// prompted and answered with Return, copied and announced, and the app ending cleanly. On the
// light panel the menu too, as the panel shows it: the same rows on a left and a right click,
// opened beside the icon; the session row following a stand-in DAW; Preferences… and Quit
// chosen from it with the pointer.
// CC_TRAY_SHOTS keeps the panel's picture as `<desktop>-<shade>.png`, and the menu's as
// `<desktop>-menu-<button>.png`.
#include "e2e/AppProcess.h"
#include "e2e/CinnamonPanel.h"
#include "e2e/DesktopPanel.h"
#include "e2e/GnomeShellPanel.h"
#include "Support/ChildProcess.h"
#include "e2e/MatePanel.h"
#include "e2e/SwayPanel.h"
#include "e2e/Tint2Panel.h"
#include "Support/NotificationRecorder.h"
#include "Support/QtEventLoop.h"
#include "Support/TempDir.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace cc::e2e;
using cc::testsupport::waitUntil;

namespace {

struct Desktop {
    const char* name;
    const char* panelProgram; // absent: the case skips
    std::function<std::unique_ptr<DesktopPanel>(HeadlessDesktop&, double)> startPanel;
};

void PrintTo(const Desktop& desktop, std::ostream* out)
{
    *out << desktop.name;
}

class DesktopMatrix : public ::testing::TestWithParam<Desktop> {};

// A row as the two kinds of menu are compared: the menu the app draws shows the session's state
// as a dot before its text, a panel's shows that dot as the row's icon.
struct Row {
    std::string role;
    std::string text;
    bool enabled = false;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.role << " \"" << row.text << "\"" << (row.enabled ? "" : " (disabled)");
}

std::vector<Row> rowsOf(const ShownMenu& menu)
{
    std::vector<Row> rows;
    for (const MenuRow& shown : menu.rows) {
        std::string text = shown.name;
        for (const std::string dot : {"\u25cf ", "\u25cb "}) {
            if (text.starts_with(dot)) {
                text.erase(0, dot.size());
            }
        }
        // Whether a separator can be chosen is nothing a user sees, and hosts differ on it (Qt
        // says no, GTK's menus yes): not compared.
        rows.push_back({shown.role, text, shown.role != "separator" && shown.enabled});
    }
    return rows;
}

const MenuRow* rowNamed(const ShownMenu& menu, const std::string& name)
{
    const auto row = std::find_if(menu.rows.begin(), menu.rows.end(), [&](const MenuRow& r) { return r.name == name; });
    return row == menu.rows.end() ? nullptr : &*row;
}

std::string describe(const std::optional<ShownMenu>& menu)
{
    if (!menu) {
        return "no menu";
    }
    std::ostringstream out;
    out << "a menu drawn by " << menu->drawnBy << ":";
    for (const Row& row : rowsOf(*menu)) {
        out << " " << row << ";";
    }
    return out.str();
}

// The menu once `button` was pressed on the icon and it shows its rows, up to Quit; else absent,
// with what was read last in `heard`.
std::optional<ShownMenu> clickForMenu(DesktopPanel& panel, const Geometry& icon, int button,
                                      std::string* heard = nullptr)
{
    if (!panel.clickIcon(icon, button)) {
        return std::nullopt;
    }
    // A panel may fill its menu in steps (it asks the app for the rows as it opens): read until
    // two readings agree.
    std::optional<ShownMenu> menu;
    std::vector<Row> previous;
    const bool steady = waitUntil(
        [&] {
            menu = panel.shownMenu();
            if (!menu || rowNamed(*menu, "Quit Corvena Connect") == nullptr) {
                previous.clear();
                return false;
            }
            const std::vector<Row> rows = rowsOf(*menu);
            const bool same = rows == previous;
            previous = rows;
            return same;
        },
        15s);
    if (!steady && heard != nullptr) {
        *heard = describe(menu);
    }
    return steady ? menu : std::nullopt;
}

bool closeMenu(DesktopPanel& panel)
{
    return panel.closeMenu() && waitUntil([&] { return !panel.shownMenu().has_value(); }, 10s);
}

// The contrast of the strongest ink in `area` against the colour it shows most.
double inkIn(const DesktopPanel& panel, const Geometry& area)
{
    const auto shot = panel.screenArea(area);
    if (!shot || shot->isNull()) {
        return 1.0;
    }
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot->height(); ++y) {
        for (int x = 0; x < shot->width(); ++x) {
            ++counts[shot->pixel(x, y)];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return inkContrast(*shot, QColor(most->first));
}

// How far apart two boxes are, along the axis where they are farther apart; 0 where they touch.
int gapBetween(const Geometry& a, const Geometry& b)
{
    const int across = std::max({0, a.x - (b.x + b.width), b.x - (a.x + a.width)});
    const int down = std::max({0, a.y - (b.y + b.height), b.y - (a.y + a.height)});
    return std::max(across, down);
}

bool covers(const Geometry& a, const Geometry& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The menu on both clicks, with the session row reading `session`: the same rows, beside the
// icon.
void expectTheSameMenuOnBothClicks(DesktopPanel& panel, const Geometry& icon, const std::string& session,
                                   const char* desktopName)
{
    std::vector<Row> first;
    for (const int button : {1, 3}) {
        SCOPED_TRACE(button == 1 ? "left click" : "right click");
        std::string heard;
        auto menu = clickForMenu(panel, icon, button, &heard);
        ASSERT_TRUE(menu.has_value()) << "no menu with the app's rows opened; read last: " << heard;
        const bool drawnByTheApp = menu->drawnBy == "Corvena Connect" || menu->drawnBy == "corvena-connect";
        if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
            if (const auto shot = panel.screenArea(menu->place)) {
                shot->save(QString::fromUtf8(keep) + "/" + desktopName + "-menu-"
                           + QString::fromStdString(session).left(4) + "-" + QString::number(button) + ".png");
            }
        }
        std::vector<Row> rows = rowsOf(*menu);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().text, session) << "drawn by " << menu->drawnBy;
        // The session row shows a state and answers no click: the app's own menu says it cannot
        // be chosen, as it is, where a panel's takes it as a row like the others so as to draw
        // it in colour. Either way it is drawn as clearly as Preferences….
        const MenuRow* preferences = rowNamed(*menu, "Preferences\u2026");
        ASSERT_NE(preferences, nullptr) << "drawn by " << menu->drawnBy;
        const double sessionInk = inkIn(panel, menu->rows.front().place);
        EXPECT_GE(sessionInk, 0.7 * inkIn(panel, preferences->place))
            << "the session row is drawn greyed out, drawn by " << menu->drawnBy;
        rows.front().enabled = false;
        // Where the menu opens is the app's to decide only where the app draws it. A panel that
        // draws it itself places it as it does for every item: under load Plasma's shell (run
        // here without its window manager) has put it at the top of the screen for a whole run.
        if (drawnByTheApp) {
            EXPECT_LE(gapBetween(menu->place, icon), 32) << "the menu opened away from the icon";
            EXPECT_FALSE(covers(menu->place, icon)) << "the menu covers the icon";
        } else {
            std::cout << desktopName << ": the panel's own menu at " << menu->place.x << "," << menu->place.y << ", "
                      << gapBetween(menu->place, icon) << " px from the icon\n";
        }
        if (button == 1) {
            first = rows;
        } else {
            EXPECT_EQ(rows, first) << "the two clicks gave different menus";
        }
        ASSERT_TRUE(closeMenu(panel)) << "the menu did not close";
    }
}

TEST_P(DesktopMatrix, TheIconStandsOutItsMenuServesBothClicksAndABounceIsPromptedCopiedAndAnnounced)
{
    const Desktop& tried = GetParam();
    if (QStandardPaths::findExecutable(QString::fromLatin1(tried.panelProgram)).isEmpty()) {
        GTEST_SKIP() << tried.panelProgram << " is not installed (scripts/packages.sh: CC_DESKTOP_PACKAGES)";
    }
    for (const double shade : {0.17, 0.94}) {
        SCOPED_TRACE(shade < 0.5 ? "dark panel" : "light panel");
        HeadlessDesktop desktop(false);
        ASSERT_TRUE(desktop.isReady()) << desktop.error();
        // Before the panel: Plasma's shell would take the notification service's name itself.
        cc::testsupport::NotificationRecorder recorder(desktop.busAddress());
        ASSERT_TRUE(recorder.isRegistered());
        const auto panel = tried.startPanel(desktop, shade);
        ASSERT_TRUE(panel->ready()) << panel->error();

        const auto watched = desktop.home().makeDir("Music/Exports");
        const auto masters = desktop.home().makeDir("Masters");
        desktop.writeSettings({.folders = {{"Masters", masters}}, .alwaysWatch = watched});
        auto app = desktop.launchApp();
        ASSERT_TRUE(waitUntilWatching(*app, watched, 20s)) << "the app never watched the always-watch folder";

        // The panel draws the icon a little after the app registers it (some first a stand-in),
        // and the app's colour may follow a second later, once it has looked at the panel: the
        // picture is read once it has stopped changing.
        std::optional<QImage> shot;
        std::optional<QImage> previous;
        DrawnOver icon;
        waitUntil(
            [&] {
                cc::testsupport::processEventsFor(400ms);
                previous = shot;
                shot = panel->screenArea(panel->strip());
                icon = shot ? drawnOver(panel->picture(), *shot) : DrawnOver{};
                return icon.isGlyph && icon.contrast >= 3.0 && previous == shot;
            },
            30s);
        ASSERT_TRUE(shot.has_value()) << "the screen could not be read";
        if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
            shot->save(QString::fromUtf8(keep) + "/" + tried.name + "-" + QString::number(shade) + ".png");
        }
        ASSERT_FALSE(icon.bounds.isEmpty()) << "nothing drawn on the panel";
        EXPECT_TRUE(panel->windowsTitled("Corvena Connect").empty()) << "a window opened as if there were no tray";

        const std::string content(96 * 1024, 'b');
        std::ofstream(watched / "Mix.wav", std::ios::binary) << content;
        const auto prompt = panel->waitForWindow("Corvena Connect", 15s);
        ASSERT_TRUE(prompt.has_value()) << "no prompt for the bounce";
        ASSERT_TRUE(panel->pressKey(*prompt, "Return"));
        EXPECT_TRUE(waitUntil(
            [&] {
                return std::filesystem::exists(masters / "Mix.wav")
                    && cc::testsupport::readFile(masters / "Mix.wav") == content;
            },
            15s))
            << "Return did not copy the bounce";
        EXPECT_TRUE(waitUntil([&] { return recorder.notifications().size() == 1; }, 10s)) << "no notification";

        if (shade < 0.5) {
            stopProcess(*app);
        } else {
            const auto iconAt = panel->iconOnScreen(icon.bounds);
            // The copy's row is in the menu now, one more than at start.
            expectTheSameMenuOnBothClicks(*panel, iconAt, "No session detected", tried.name);

            // The session row follows a DAW that opens a session and quits.
            const auto document = desktop.home().writeFile("Projects/Song A/Song A.rpp", "<REAPER_PROJECT\n>\n");
            auto daw = cc::testsupport::holdingFilesOpen({document.string()},
                                                         cc::testsupport::reaperStandIn(desktop.home().path()));
            ASSERT_TRUE(daw.waitUntilOpen(3, document.string()));
            ASSERT_TRUE(waitUntilWatching(*app, document.parent_path(), 30s)) << "the session was not found";
            expectTheSameMenuOnBothClicks(*panel, iconAt, "Song A", tried.name);
            daw.kill();
            ASSERT_TRUE(waitUntil([&] { return !inotifyWatchOn(*app, document.parent_path()); }, 30s))
                << "the session was still watched after the DAW quit";
            expectTheSameMenuOnBothClicks(*panel, iconAt, "No session detected", tried.name);

            // Preferences… and Quit, chosen from the menu.
            auto menu = clickForMenu(*panel, iconAt, 1);
            ASSERT_TRUE(menu.has_value()) << "no menu";
            const MenuRow* preferences = rowNamed(*menu, "Preferences\u2026");
            ASSERT_NE(preferences, nullptr) << "no Preferences\u2026 row";
            ASSERT_TRUE(panel->chooseRow(*preferences));
            EXPECT_TRUE(panel->waitForWindow("Corvena Connect", 15s)) << "Preferences\u2026 opened no window";
            menu = clickForMenu(*panel, iconAt, 1);
            ASSERT_TRUE(menu.has_value()) << "no menu";
            const MenuRow* quit = rowNamed(*menu, "Quit Corvena Connect");
            ASSERT_NE(quit, nullptr);
            ASSERT_TRUE(panel->chooseRow(*quit));
            ASSERT_TRUE(app->waitForFinished(20000)) << "Quit did not end the app";
        }
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);

        // The icon: what came with the app and went with it.
        const auto gone = panel->steadyPicture();
        ASSERT_TRUE(gone.has_value()) << "the screen could not be read";
        if (const char* keep = std::getenv("CC_TRAY_SHOTS")) {
            const QString stem = QString::fromUtf8(keep) + "/" + tried.name + "-" + QString::number(shade);
            panel->picture().save(stem + "-before.png");
            gone->save(stem + "-after.png");
        }
        icon = drawnOver(panel->picture(), *shot, &*gone);
        ASSERT_FALSE(icon.bounds.isEmpty()) << "no icon on the panel";
        EXPECT_TRUE(icon.isGlyph) << "a box, not the app's symbol, on the panel";
        EXPECT_GE(icon.contrast, 3.0);
        EXPECT_LE(icon.bounds.width(), 48) << "more than an icon came and went";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , DesktopMatrix,
    ::testing::Values(Desktop{"Xfce", "xfce4-panel",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<XfcePanel>(desktop, shade);
                              }},
                      Desktop{"LXQt", "lxqt-panel",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<LxqtPanel>(desktop, shade);
                              }},
                      Desktop{"Plasma", "plasmashell",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<PlasmaPanel>(desktop, shade);
                              }},
                      Desktop{"GnomeShell", "gnome-shell",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<GnomeShellPanel>(desktop, shade);
                              }},
                      Desktop{"Cinnamon", "cinnamon",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<CinnamonPanel>(desktop, shade);
                              }},
                      Desktop{"tint2", "tint2",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<Tint2Panel>(desktop, shade);
                              }},
                      Desktop{"MATE", "mate-panel",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<MatePanel>(desktop, shade);
                              }},
                      Desktop{"sway", "sway",
                              [](HeadlessDesktop& desktop, double shade) -> std::unique_ptr<DesktopPanel> {
                                  return std::make_unique<SwayPanel>(desktop, shade);
                              }}),
    [](const ::testing::TestParamInfo<Desktop>& param) { return std::string(param.param.name); });

} // namespace
