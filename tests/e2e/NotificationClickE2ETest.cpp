// A click on the notification bubble of a desktop whose notification daemon draws no action
// buttons (mako, on sway): the copied file is shown in the file manager, as "Show in Folder"
// does where there are buttons. The prompt, a Wayland window there, carries the desktop
// entry's name as its app id.
#include "e2e/AppProcess.h"
#include "e2e/SwayPanel.h"
#include "Support/FileManagerRecorder.h"
#include "Support/QtEventLoop.h"
#include "Support/TempDir.h"

#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace cc::e2e;
using cc::testsupport::waitUntil;

namespace {

TEST(NotificationClick, AClickOnMakosBubbleShowsTheCopiedFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("mako")).isEmpty()) {
        GTEST_SKIP() << "sway or mako is not installed (scripts/packages.sh: CC_DESKTOP_PACKAGES)";
    }
    HeadlessDesktop desktop(false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    cc::testsupport::FileManagerRecorder fileManager(desktop.busAddress());
    ASSERT_TRUE(fileManager.registered());
    SwayPanel panel(desktop, 0.17);
    ASSERT_TRUE(panel.ready()) << panel.error();
    // mako as sway's users run it: the bus's notification service, its bubbles in the top
    // right corner, a left click on one invoking its default action.
    QProcess mako;
    mako.setProcessEnvironment(desktop.environment());
    mako.setStandardOutputFile(QProcess::nullDevice());
    mako.setStandardErrorFile(QProcess::nullDevice());
    mako.start("mako", {});
    ASSERT_TRUE(waitUntil(
        [&] {
            return desktop
                       .run("dbus-send",
                            {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.Notifications"})
                       .first
                == 0;
        },
        15s))
        << "mako did not take the notification service";

    const auto watched = desktop.home().makeDir("Music/Exports");
    const auto masters = desktop.home().makeDir("Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}, .alwaysWatch = watched});
    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntilWatching(*app, watched, 20s)) << "the app never watched the always-watch folder";
    const auto before = panel.screenArea({960, 28, 320, 140});
    ASSERT_TRUE(before.has_value()) << "the screen could not be read";

    const std::string content(64 * 1024, 'b');
    std::ofstream(watched / "Mix.wav", std::ios::binary) << content;
    const auto prompt = panel.waitForWindow("Corvena Connect", 15s);
    ASSERT_TRUE(prompt.has_value()) << "no prompt for the bounce";
    EXPECT_EQ(panel.appIdOf(*prompt), "com.corvena.CorvenaConnect") << "the desktop entry's name, as Wayland's app id";
    ASSERT_TRUE(panel.pressKey(*prompt, "Return"));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(masters / "Mix.wav"); }, 15s)) << "nothing copied";

    // The bubble: what appeared in the corner below the bar.
    QRect bubble;
    waitUntil(
        [&] {
            const auto shot = panel.screenArea({960, 28, 320, 140});
            bubble = shot ? drawnOn(*shot, before->pixelColor(0, 0)) : QRect();
            return bubble.width() > 100 && bubble.height() > 20;
        },
        10s);
    ASSERT_TRUE(bubble.width() > 100 && bubble.height() > 20) << "no bubble in the top right corner";
    const QPoint centre = bubble.center() + QPoint(960, 28);
    ASSERT_TRUE(panel.command(QStringLiteral("seat seat0 cursor set %1 %2").arg(centre.x()).arg(centre.y())));
    ASSERT_TRUE(panel.command(QStringLiteral("seat seat0 cursor press button1")));
    ASSERT_TRUE(panel.command(QStringLiteral("seat seat0 cursor release button1")));
    EXPECT_TRUE(waitUntil([&] { return !fileManager.shown.empty(); }, 10s)) << "the click showed nothing";
    if (!fileManager.shown.empty()) {
        EXPECT_EQ(fileManager.shown.front(),
                  QStringList{QUrl::fromLocalFile(QString::fromStdString((masters / "Mix.wav").string()))
                                  .toString(QUrl::FullyEncoded)});
    }
    EXPECT_TRUE(fileManager.opened.empty());

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
    stopProcess(mako);
}

} // namespace
