// A running DAW with a session open makes the built app watch that session's folder; when the
// DAW quits, the folder is no longer watched.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "Doubles/ChildProcess.h"
#include "Doubles/TempDir.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <gtest/gtest.h>

using namespace cc::e2e;
using cc::doubles::readFile;
using cc::testsupport::waitUntil;

namespace {

constexpr const char* title = "Corvena Connect";

} // namespace

TEST(SessionWatch, TheOpenSessionsFolderIsWatchedWhileTheDawRuns)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();

    const auto masters = desktop.home().makeDir("Dropbox/Masters");
    desktop.setUserDefault("settingsStore_v1",
                           QByteArray::fromStdString(R"({"corvenaFolders":[{"id":"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F",)"
                                                     R"("name":"Masters","path":")"
                                                     + masters.string() + R"("}]})"));
    const auto document = desktop.home().writeFile("Projects/Song A/Song A.rpp", "<REAPER_PROJECT\n>\n");
    desktop.home().makeDir("Projects/Song A/Renders");

    // The stand-in DAW: an executable named `reaper` holding the session document open.
    auto daw = cc::doubles::holdingFilesOpen({document.string()}, cc::doubles::reaperStandIn(desktop.home().path()));
    ASSERT_NE(daw.pid(), 0);
    ASSERT_TRUE(daw.waitUntilOpen(3, document.string()));

    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntilWatching(*app, 30s)) << "the session folder was never watched";

    const auto bounce = desktop.home().writeFile("Projects/Song A/Renders/Song A mix.wav", std::string(4096, 'x'));
    const auto prompt = desktop.waitForWindow(title, 15s);
    ASSERT_TRUE(prompt) << "a bounce in the session's subfolder was not prompted";
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
    const auto copy = masters / "Song A mix.wav";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(copy) && readFile(copy) == readFile(bounce); }, 15s));

    // The DAW quits: watching stops, and a new file there is not prompted.
    daw.kill();
    ASSERT_TRUE(waitUntil([&] { return !hasInotifyWatch(*app); }, 30s)) << "still watching after the DAW quit";
    desktop.home().writeFile("Projects/Song A/Renders/Late.wav", std::string(4096, 'y'));
    EXPECT_FALSE(desktop.waitForWindow(title, 4s)) << "prompted for a file after the DAW quit";

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}
