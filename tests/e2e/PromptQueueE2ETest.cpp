// The prompt queue as the user meets it, read as a screen reader reads it: one prompt at a
// time, whose waiting line counts what waits behind it and follows a bounce that arrives while
// it is open.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "e2e/ScreenReader.h"
#include "Support/QtEventLoop.h"
#include "Support/TempDir.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace cc::e2e;
using cc::testsupport::waitUntil;
namespace fs = std::filesystem;

namespace {

constexpr const char* title = "Corvena Connect";

// The texts of the open prompts that name a file and where it came from.
std::vector<std::string> promptTexts(const ScreenReader& reader)
{
    std::vector<std::string> texts;
    for (const auto& name : namesOf(reader.read(title), "label")) {
        if (name.find("\nfrom ") != std::string::npos) {
            texts.push_back(name);
        }
    }
    return texts;
}

} // namespace

TEST(PromptQueue, OnePromptAtATimeWhoseWaitingLineCountsWhatWaits)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    ScreenReader reader(desktop);
    ASSERT_TRUE(reader.ready()) << "no accessibility bus";
    const auto exports = desktop.home().makeDir("Music/Exports");
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    const auto picked = desktop.home().makeDir("Music/Picked");
    QStringList addTo{QStringLiteral("add-to")};
    for (const char* name : {"A.wav", "B.wav", "C.wav"}) {
        std::ofstream(picked / name, std::ios::binary) << std::string(4096, 'a');
        addTo << QString::fromStdString((picked / name).string());
    }
    desktop.writeSettings({.folders = {{"Masters", masters}}, .alwaysWatch = exports});
    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntilWatching(*app, exports, 20s)) << "the app never watched the always-watch folder";

    // Every look at the desktop also counts the prompts open at once, as windows and as texts.
    std::size_t mostOpen = 0;
    const auto look = [&] { mostOpen = std::max(mostOpen, desktop.windowsTitled(title).size()); };
    const auto waitForText = [&](const std::string& expected, std::string& seen) {
        return waitUntil(
            [&] {
                look();
                const auto texts = promptTexts(reader);
                mostOpen = std::max(mostOpen, texts.size());
                seen = texts.empty() ? std::string() : texts.back();
                return texts.size() == 1 && seen == expected;
            },
            30s);
    };

    QProcess helper;
    helper.setProcessEnvironment(desktop.environment());
    helper.start(QStringLiteral(CC_HELPER_EXECUTABLE), addTo);
    const auto prompt = desktop.waitForWindow(title, 20s);
    ASSERT_TRUE(prompt) << "no prompt for the selection";
    std::string seen;
    EXPECT_TRUE(waitForText("A.wav\nfrom Picked\nformat not recognised\n\n+ 2 more waiting", seen))
        << "the prompt reads \"" << seen << "\"";

    // A bounce finishes while the prompt is open: it waits behind it, counted, unprompted.
    std::ofstream(exports / "D.wav", std::ios::binary) << std::string(4096, 'd');
    EXPECT_TRUE(waitForText("A.wav\nfrom Picked\nformat not recognised\n\n+ 3 more waiting", seen))
        << "the prompt reads \"" << seen << "\"";
    // A second prompt would have opened with the count's change: a moment to show.
    waitUntil(
        [&] {
            look();
            return mostOpen > 1;
        },
        1500ms);
    EXPECT_EQ(mostOpen, 1U) << "a second prompt opened over the first";

    // Its default button takes all that waits, the late bounce too; no prompt follows.
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
    ASSERT_TRUE(waitUntil(
        [&] {
            look();
            return std::distance(fs::directory_iterator(masters), {}) == 4;
        },
        30s))
        << "the four files were not copied";
    EXPECT_TRUE(desktop.waitForNoWindow(title, 10s));
    EXPECT_EQ(mostOpen, 1U) << "a second prompt opened over the first";
    ASSERT_TRUE(waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 30s));

    stopProcess(*app);
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}
