// A bounce written into the always-watch folder reaches the destination folder: the built app
// in a virtual display with a private session bus, driven as a user would.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/TempDir.h"
#include "Support/NotificationRecorder.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

using namespace cc::e2e;
using cc::testsupport::NotificationRecorder;
using cc::testsupport::processEventsFor;
using cc::testsupport::readFile;
using cc::testsupport::waitUntil;

namespace {

constexpr const char* title = "Corvena Connect";

std::string chunk(int index)
{
    std::string bytes(64 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(index) * 7) & 0xFF);
    }
    return bytes;
}

// The app running with one destination folder, Masters, and an always-watch folder.
class BounceRouting : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isReady()) << desktop.error();
        ASSERT_TRUE(recorder.isRegistered());
        desktop.writeSettings({.folders = {{"Masters", masters}}, .alwaysWatch = exports});
        app = desktop.launchApp();
        ASSERT_TRUE(waitUntilWatching(*app, exports, 20s)) << "the app never watched the always-watch folder";
    }

    HeadlessDesktop desktop;
    NotificationRecorder recorder{desktop.busAddress()};
    const std::filesystem::path exports = desktop.home().makeDir("Music/Exports");
    const std::filesystem::path masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    std::unique_ptr<QProcess> app;
};

// How often a prompt was seen while `busy` held.
int promptsWhile(const HeadlessDesktop& desktop, const std::atomic<bool>& busy)
{
    int prompts = 0;
    while (busy) {
        prompts += desktop.windowsTitled(title).empty() ? 0 : 1;
        std::this_thread::sleep_for(50ms);
    }
    return prompts;
}

} // namespace

TEST_F(BounceRouting, AGrowingBounceIsPromptedOnceItStopsAndCopiedOnReturn)
{
    // The DAW writes the bounce in chunks over a few seconds, on a thread of its own so that
    // its pace does not depend on the checks: no prompt while it grows.
    const auto source = exports / "Mix 1.wav";
    std::string written;
    for (int i = 0; i < 8; ++i) {
        written += chunk(i);
    }
    std::atomic<bool> growing = true;
    std::thread daw([&source, &written, &growing] {
        std::ofstream out(source, std::ios::binary);
        for (std::size_t offset = 0; offset < written.size(); offset += 64 * 1024) {
            out.write(written.data() + offset, 64 * 1024);
            out.flush();
            std::this_thread::sleep_for(300ms);
        }
        growing = false;
    });
    const int promptsWhileGrowing = promptsWhile(desktop, growing);
    daw.join();
    EXPECT_EQ(promptsWhileGrowing, 0) << "prompted while the file was still growing";

    const auto prompt = desktop.waitForWindow(title, 15s);
    ASSERT_TRUE(prompt) << "no prompt after the file stopped growing";
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));

    const auto copy = masters / "Mix 1.wav";
    ASSERT_TRUE(
        waitUntil([&] { return std::filesystem::exists(copy) && readFile(copy).size() == written.size(); }, 15s));
    EXPECT_EQ(readFile(copy), written) << "the copy is byte-identical";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(masters), {}), 1) << "no temporary file left";

    ASSERT_TRUE(waitUntil([&] { return !recorder.notifications().empty(); }, 10s));
    processEventsFor(1s); // a second notification would arrive by now
    const auto notifications = recorder.notifications();
    ASSERT_EQ(notifications.size(), 1U);
    EXPECT_EQ(notifications[0].summary.toStdString(), "Added to Corvena");
    EXPECT_EQ(notifications[0].body.toStdString(), "Mix 1.wav \u2192 Masters");
    EXPECT_TRUE(desktop.windowsTitled(title).empty()) << "no further prompt";

    stopProcess(*app);
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

// A renderer that holds its output open and pauses between writes (a slow plug-in, a second
// pass): the bounce is prompted once, after its last write, and copied whole.
TEST_F(BounceRouting, ARendererThatPausesWithTheFileOpenIsPromptedOnceAfterItsLastWrite)
{
    const auto source = exports / "Slow Render.wav";
    std::string written;
    std::atomic<bool> rendering = true;
    std::thread renderer([&source, &written, &rendering] {
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 4; ++i) {
            const auto bytes = chunk(i + 10);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            written += bytes;
            std::this_thread::sleep_for(2500ms);
        }
        rendering = false; // the file is closed as `out` goes
    });
    const int promptsWhileRendering = promptsWhile(desktop, rendering);
    renderer.join();
    EXPECT_EQ(promptsWhileRendering, 0) << "prompted while the renderer still held the file";

    const auto prompt = desktop.waitForWindow(title, 20s);
    ASSERT_TRUE(prompt) << "no prompt after the renderer let go of the file";
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));

    const auto copy = masters / "Slow Render.wav";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(copy); }, 15s));
    EXPECT_EQ(readFile(copy), written) << "the copy is the whole, finished bounce";
    EXPECT_EQ(written.size(), 4U * 64 * 1024);
    ASSERT_TRUE(waitUntil([&] { return !recorder.notifications().empty(); }, 10s));
    // Another prompt for the same file would come within the slow poll and the stable period.
    EXPECT_FALSE(desktop.waitForWindow(title, 8s)) << "prompted a second time";
    EXPECT_EQ(recorder.notifications().size(), 1U);

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

// Stems rendered together finish in the same round: the first prompt already counts the others
// and offers Add All (4) as its default, so Return copies all four and no prompt follows.
TEST_F(BounceRouting, StemsFinishingTogetherGetOnePromptWhoseDefaultAddsAll)
{
    const std::vector<std::string> stems{"Kick.wav", "Snare.wav", "Bass.wav", "Vox.wav"};
    for (std::size_t i = 0; i < stems.size(); ++i) {
        std::ofstream(exports / stems[i], std::ios::binary) << chunk(static_cast<int>(i));
    }
    const auto prompt = desktop.waitForWindow(title, 20s);
    ASSERT_TRUE(prompt) << "no prompt for the stems";
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));

    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(stems.begin(), stems.end(),
                               [&](const std::string& stem) { return std::filesystem::exists(masters / stem); });
        },
        15s))
        << "Return did not add all four";
    ASSERT_TRUE(waitUntil([&] { return !recorder.notifications().empty(); }, 10s));
    EXPECT_FALSE(desktop.waitForWindow(title, 3s)) << "a prompt followed the batch";
    const auto notifications = recorder.notifications();
    ASSERT_EQ(notifications.size(), 1U) << "one notification for the batch";
    EXPECT_EQ(notifications[0].body.toStdString().rfind("4 files", 0), 0U) << notifications[0].body.toStdString();

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}
