// GNOME Shell as a Wayland compositor, the app one of its Wayland clients: its icon in the top
// bar standing out at 3:1 or more, dark and light, and a bounce's prompt answered with Return,
// copied and announced. The shell runs nested in a window of the virtual display, which hands
// it the display's keys: the prompt is found on the screen (a Wayland window is no X window).
#include "e2e/AppProcess.h"
#include "e2e/GnomeShellPanel.h"
#include "Support/NotificationRecorder.h"
#include "Support/QtEventLoop.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace cc::e2e;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;

namespace {

// Compares raw pixel values over the area both pictures share, so a difference in size adds
// nothing to the count and the smallest change of colour counts as one pixel.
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

TEST(GnomeShellWayland, TheIconStandsOutAndABounceIsPromptedAnsweredWithReturnAndCopied)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-shell")).isEmpty()) {
        GTEST_SKIP() << "gnome-shell is not installed (scripts/packages.sh: CC_DESKTOP_PACKAGES)";
    }
    // Each pass builds its own desktop, shell and app. 0.17 is below the panel's limit of 0.5 and
    // keeps the dark bar; 0.94 is above it and brings the light theme. A failed ASSERT leaves the
    // whole test, so the light pass then does not run.
    for (const double shade : {0.17, 0.94}) {
        SCOPED_TRACE(shade < 0.5 ? "dark top bar" : "light top bar");
        HeadlessDesktop desktop(false);
        ASSERT_TRUE(desktop.isReady()) << desktop.error();
        cc::testsupport::NotificationRecorder recorder(desktop.busAddress());
        ASSERT_TRUE(recorder.isRegistered());
        GnomeShellPanel panel(desktop, shade, true);
        ASSERT_TRUE(panel.ready()) << panel.error();

        const auto watched = desktop.home().makeDir("Music/Exports");
        const auto masters = desktop.home().makeDir("Masters");
        desktop.writeSettings({.folders = {{"Masters", masters}}, .alwaysWatch = watched});
        auto app = desktop.launchApp();
        // The bounce is written only once the watch is in place, so that its arrival is a change
        // the app can see.
        ASSERT_TRUE(waitUntilWatching(*app, watched, 20s)) << "the app never watched the always-watch folder";

        std::optional<QImage> shot;
        std::optional<QImage> previous;
        DrawnOver icon;
        // The result is not checked here: after a timeout the last picture is still saved, and the
        // checks below tell which condition failed. Two equal pictures in a row are needed, so the
        // first round can't pass.
        waitUntil(
            [&] {
                processEventsFor(400ms);
                previous = shot;
                shot = screenArea(desktop, panel.strip());
                icon = shot ? drawnOver(panel.picture(), *shot) : DrawnOver{};
                return icon.isGlyph && icon.contrast >= 3.0 && previous == shot;
            },
            30s);
        if (const char* keep = std::getenv("CC_TRAY_SHOTS"); keep != nullptr && shot) {
            shot->save(QString::fromUtf8(keep) + "/GnomeShellWayland-" + QString::number(shade) + ".png");
        }
        ASSERT_FALSE(icon.bounds.isEmpty()) << "nothing drawn in the top bar";
        EXPECT_TRUE(icon.isGlyph) << "a box, not the app's symbol, in the top bar";
        EXPECT_GE(icon.contrast, 3.0);

        // The screen without the top bar: with a strip 32 high, 1280x768 from y = 32.
        const Geometry below{0, panel.strip().height, 1280, 800 - panel.strip().height};
        const auto empty = screenArea(desktop, below);
        ASSERT_TRUE(empty.has_value());
        const std::string content(96 * 1024, 'b');
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the wait begins.
        std::ofstream(watched / "Mix.wav", std::ios::binary) << content;
        ASSERT_TRUE(waitUntil(
            [&] {
                processEventsFor(200ms);
                const auto now = screenArea(desktop, below);
                // About 2% of the area's 983040 pixels, so a small change elsewhere is not taken
                // for the prompt.
                return now && changedPixels(*empty, *now) > 20000;
            },
            15s))
            << "no prompt for the bounce";
        processEventsFor(1s); // drawn whole, and the focus given
        desktop.run("xdotool", {"key", "Return"});
        EXPECT_TRUE(waitUntil(
            [&] {
                // The name may exist while the copy is still being written, so the content must
                // match too.
                return std::filesystem::exists(masters / "Mix.wav")
                    && cc::testsupport::readFile(masters / "Mix.wav") == content;
            },
            15s))
            << "Return did not copy the bounce";
        EXPECT_TRUE(waitUntil([&] { return recorder.notifications().size() == 1; }, 10s)) << "no notification";

        stopProcess(*app);
        // The exit code means something only after a normal exit, hence both checks.
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);
    }
}
