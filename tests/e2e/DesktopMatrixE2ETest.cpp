// One scenario on each desktop's own panel that is installed, light and dark: the app started
// as that desktop's users start it (its name in XDG_CURRENT_DESKTOP, so Qt picks that desktop's
// platform theme), its icon drawn on the panel and standing out at 3:1 or more, a bounce
// prompted and answered with Return, copied and announced, and the app ending cleanly.
// CC_TRAY_SHOTS keeps the panel's picture as `<desktop>-<shade>.png`.
#include "e2e/AppProcess.h"
#include "e2e/DesktopPanel.h"
#include "e2e/MatePanel.h"
#include "e2e/SwayPanel.h"
#include "e2e/Tint2Panel.h"
#include "Support/NotificationRecorder.h"
#include "Support/QtEventLoop.h"
#include "Support/TempDir.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>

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

TEST_P(DesktopMatrix, TheIconStandsOutAndABounceIsPromptedCopiedAndAnnounced)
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

        stopProcess(*app);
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
