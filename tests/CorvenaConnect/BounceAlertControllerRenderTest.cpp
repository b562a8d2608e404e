/*
 * Checks what the bounce prompt says about the audio of the file it shows: the format in the text
 * it opens with, the level in a later update of that text, and cautions in its note. Sound files
 * are really written to a temporary folder and read by the file inspector, while the utility and
 * main queues stand still until a test drains them. A scripted answer can carry a callback that
 * runs while the prompt is open, and that is where a measurement is let through or found still
 * pending. The last test puts in an inspector whose header read blocks, to set a late answer
 * against an open and a closed prompt.
 */
#include "CorvenaConnect/BounceAlertController.h"

#include "CorvenaConnect/SettingsStore.h"
#include "CorvenaConnect/StatusReport.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedUser.h"
#include "Platform/RenderInspector.h"
#include "Platform/Portable/Uuid.h"
#include "Support/SoundFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sndfile.h>

namespace cc {
namespace {

using platform::FileUrl;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string dot = " \u00b7 ";

// The prompt over real files and the real inspector, with the utility and main queues run by
// the test, as the prompt's nested event loop would run them.
struct Harness {
    // One configured folder gives the prompt a destination; without one it would offer the
    // preferences in place of Add.
    Harness() { settings.addFolder({platform::Uuid::random(), "Masters", temp.makeDir("Masters").string()}); }

    // Built on first use, so a test can point `renders` at another inspector first. The pointer is
    // handed over here, so it has to be set before the first call.
    BounceAlertController& controller()
    {
        if (!controller_) {
            controller_ = std::make_unique<BounceAlertController>(settings, user, user, application, userNotifications,
                                                                  center, utility, mainQueue, bundle, renders);
        }
        return *controller_;
    }
    // A render of `seconds` of a 1 kHz sine at `peakDbfs`, 48 kHz stereo.
    FileUrl render(const std::string& name, double seconds, double peakDbfs,
                   int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24)
    {
        const auto path = temp.path() / "Session" / name;
        std::filesystem::create_directories(path.parent_path());
        // The level becomes an amplitude: -23 dBFS gives 10^(-23/20), about 0.071, and +0.4 dBFS
        // about 1.047, which is beyond full scale and needs a float format. Two seconds make 96000
        // frames.
        EXPECT_TRUE(testsupport::writeSoundFile(path, format, 48000, 2, static_cast<std::int64_t>(seconds * 48000),
                                                testsupport::sine(1000.0, std::pow(10.0, peakDbfs / 20.0), 48000)));
        return FileUrl::fromPath(path.string());
    }
    // A job on one queue may queue work on the other, so this repeats until a pass in which
    // neither ran anything.
    void drain()
    {
        while (utility.runAll() + mainQueue.runUntilIdle() > 0) {
        }
    }

    testsupport::TempDir temp;
    // Order matters from here on: the settings are built on these defaults, and the main queue
    // further down on the clock above it.
    doubles::InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    doubles::ScriptedUser user;
    doubles::FakeApplication application;
    doubles::RecordingUserNotifications userNotifications;
    platform::NotificationCenter center;
    doubles::ManualWorkQueue utility;
    doubles::ManualClock clock;
    doubles::ManualMainQueue mainQueue{clock};
    doubles::FakeBundle bundle;
    platform::FileRenderInspector inspector;
    platform::RenderInspector* renders = &inspector;

private:
    // Declared last and so destroyed first, while the members it was built with still exist.
    std::unique_ptr<BounceAlertController> controller_;
};

// present() returns with the prompt already answered, so whatever concerns the open prompt is
// collected in the answer's callback: the status before the measurement ran, and again after it.
TEST(BounceAlertControllerRender, ThePromptSaysTheFormatAtOnceAndTheLevelOnceMeasured)
{
    Harness h;
    const auto mix = h.render("Mix.wav", 2.0, -23.0);
    const std::string format = "0:02" + dot + "48 kHz" + dot + "24-bit" + dot + "stereo";
    nlohmann::json measuring;
    nlohmann::json measured;
    h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&] {
                            // Nothing is measured before the prompt is up, and one file at a time.
                            EXPECT_EQ(h.utility.pendingCount(), 1u);
                            measuring = shownRenderStatus(h.controller());
                            // Runs the measurement while the prompt is still open. Left until
                            // after the answer, its result would be dropped.
                            h.drain();
                            measured = shownRenderStatus(h.controller());
                        }});
    h.controller().present(mix, "Session");

    ASSERT_EQ(h.user.shownAlerts().size(), 1u);
    EXPECT_EQ(h.user.shownAlerts()[0].informativeText,
              "Mix.wav\nfrom Session\n" + format + dot + "measuring level\u2026");
    // A 1 kHz sine in both channels reads the same in LUFS as its peak in dBFS: its mean power
    // lies 3 dB below the peak, and the second channel adds those 3 dB back. The minus is U+2212,
    // not a hyphen.
    EXPECT_THAT(
        h.user.informativeTextUpdates(),
        ElementsAre("Mix.wav\nfrom Session\n" + format + dot + "\u221223.0 LUFS" + dot + "peak \u221223.0 dBFS"));
    // A render without a caution still writes its note once, as an empty text.
    EXPECT_THAT(h.user.noteUpdates(), ElementsAre(""));
    EXPECT_FALSE(h.controller().shownRender()); // nothing is shown once answered

    // The status request says the same of the file shown.
    EXPECT_EQ(measuring["path"], mix.path());
    EXPECT_EQ(measuring["format"],
              nlohmann::json::parse(R"({"seconds":2.0,"sampleRate":48000,"channels":2,"bitsPerSample":24,
                                        "floatingPoint":false,"codec":null})"));
    EXPECT_EQ(measuring["level"], nullptr);
    EXPECT_EQ(measuring["summary"], format + dot + "measuring level…");
    // The status carries numbers where the prompt carries text with one decimal, so these are
    // compared within a tolerance.
    EXPECT_NEAR(measured["level"]["integratedLufs"].get<double>(), -23.0, 0.1);
    EXPECT_NEAR(measured["level"]["samplePeakDbfs"].get<double>(), -23.0, 0.05);
    EXPECT_EQ(measured["caution"], nullptr);
    EXPECT_EQ(shownRenderStatus(h.controller()), nullptr);
}

TEST(BounceAlertControllerRender, CautionsAreNotesAndTheWaitingLineStaysBelowTheRender)
{
    Harness h;
    // Float, because a peak of +0.4 dBFS does not fit into integer samples: they would stop at
    // full scale and the overshoot would be lost.
    const auto hot = h.render("Hot.wav", 1.0, 0.4, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // At -90 dBFS the sine still swings about 265 steps of a 24-bit sample, so "silent" here does
    // not mean that the samples are zero.
    const auto muted = h.render("Muted.wav", 1.0, -90.0);
    h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&] { h.drain(); }});
    h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&] { h.drain(); }});
    h.controller().presentBatch({{hot, "Session"}, {muted, "Session"}});
    h.drain(); // the next prompt comes in a turn of its own

    ASSERT_EQ(h.user.shownAlerts().size(), 2u);
    EXPECT_EQ(h.user.shownAlerts()[0].informativeText,
              "Hot.wav\nfrom Session\n0:01" + dot + "48 kHz" + dot + "32-bit float" + dot + "stereo" + dot
                  + "measuring level\u2026\n\n+ 1 more waiting");
    EXPECT_THAT(h.user.noteUpdates(), ElementsAre("clipped: peak +0.4 dBFS", "silent"));
    // The second update belongs to Muted.wav, since each of the two prompts got one. It ends with
    // the peak because no file waits behind it any more.
    EXPECT_THAT(h.user.informativeTextUpdates()[1], testing::EndsWith(dot + "peak \u221290.0 dBFS"));
}

TEST(BounceAlertControllerRender, AnAnsweredPromptsMeasurementIsDroppedAndOnlyTheFileShownIsMeasured)
{
    Harness h;
    const auto first = h.render("First.wav", 1.0, -12.0);
    const auto second = h.render("Second.wav", 1.0, -6.0);
    // The name ends in .wav but the contents are plain text, so what the prompt says must come
    // from reading the file.
    const auto notes = FileUrl::fromPath(h.temp.writeFile("Session/Notes.wav", "not audio at all").string());
    // The first prompt is answered before its measurement ran; the second measures while open.
    h.user.answerAlert({"Skip"});
    h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&] { h.drain(); }});
    // Zero also tells that the drain during the second prompt used up the job left over from
    // First.wav.
    h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&] { EXPECT_EQ(h.utility.pendingCount(), 0u); }});
    h.controller().presentBatch({{first, "Session"}, {second, "Session"}, {notes, "Session"}});
    h.drain();

    ASSERT_EQ(h.user.shownAlerts().size(), 3u);
    // Two files had a measurement queued, but First.wav's prompt was closed by then, so a single
    // update remains.
    ASSERT_EQ(h.user.informativeTextUpdates().size(), 1u);
    EXPECT_THAT(h.user.informativeTextUpdates()[0], testing::HasSubstr("Second.wav"));
    EXPECT_THAT(h.user.informativeTextUpdates()[0], testing::HasSubstr("peak \u22126.0 dBFS"));
    // Not audio: the prompt still comes, saying so, and nothing is measured.
    EXPECT_EQ(h.user.shownAlerts()[2].informativeText, "Notes.wav\nfrom Session\nformat not recognised");
}

// The real inspector, except that the header read of one file hangs until released (a share
// that stopped answering, and came back).
class HangingHeaderInspector final : public platform::RenderInspector {
public:
    // Paths are compared as plain strings, so this must be spelled just as the controller passes
    // it on.
    explicit HangingHeaderInspector(std::string hangingPath) : hangingPath_(std::move(hangingPath)) {}

    std::optional<platform::AudioFormat> format(const std::string& path, platform::FollowLinks links) override
    {
        if (path == hangingPath_) {
            std::unique_lock lock(mutex_);
            // The predicate covers a release() that came before the wait, as well as spurious
            // wake-ups. The flag stays set, so later reads of the same file pass straight through.
            released_.wait(lock, [&] { return open_; });
        }
        // The lock ended with the block above, so the real read runs without holding the mutex.
        return real_.format(path, links);
    }
    platform::AudioLevelResult level(const std::string& path, platform::FollowLinks links,
                                     const std::function<bool()>& keepGoing) override
    {
        return real_.level(path, links, keepGoing);
    }
    void release()
    {
        // The flag changes under the mutex, so a reader between its check and its sleep cannot
        // miss the wake-up.
        const std::lock_guard guard(mutex_);
        open_ = true;
        released_.notify_all();
    }

private:
    platform::FileRenderInspector real_;
    std::string hangingPath_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

// Runs the main queue until a job arrives from another thread and has run, or 10 s have passed.
bool runWhenQueued(doubles::ManualMainQueue& mainQueue)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mainQueue.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // False when the time ran out with nothing queued, so a job that does not arrive fails the
    // test and does not hang it.
    return mainQueue.runUntilIdle() > 0;
}

TEST(BounceAlertControllerRender, AHeaderReadThatHangsHoldsThePromptUpByAMomentAndItsLineComesWhenItAnswers)
{
    Harness h;
    const auto slow = h.render("Slow.wav", 1.0, -6.0);
    // Written to this harness's folder but presented by the second one below, so `h` has to live
    // until the end of the test.
    const auto gone = h.render("Gone.wav", 1.0, -6.0);
    HangingHeaderInspector slowShare(slow.path());
    h.renders = &slowShare;
    const std::string format = "0:01" + dot + "48 kHz" + dot + "24-bit" + dot + "stereo";
    h.user.answerAlert({"Skip", 0, -1, std::nullopt, [&] {
                            // Shown without the line; the read answers while the prompt is open.
                            EXPECT_FALSE(h.controller().shownRender());
                            slowShare.release();
                            EXPECT_TRUE(runWhenQueued(h.mainQueue));
                            // The late header came in through the main queue, and handling it put
                            // the measurement on the utility queue.
                            EXPECT_EQ(h.utility.pendingCount(), 1u); // its level is measured now
                            h.drain();
                        }});
    h.controller().present(slow, "Session");

    ASSERT_EQ(h.user.shownAlerts().size(), 1u);
    EXPECT_EQ(h.user.shownAlerts()[0].informativeText, "Slow.wav\nfrom Session");
    EXPECT_THAT(
        h.user.informativeTextUpdates(),
        ElementsAre("Slow.wav\nfrom Session\n" + format + dot + "measuring level\u2026",
                    "Slow.wav\nfrom Session\n" + format + dot + "\u22126.0 LUFS" + dot + "peak \u22126.0 dBFS"));

    // Answered before its read answers: what comes after is dropped, and nothing is measured.
    HangingHeaderInspector goneShare(gone.path());
    Harness late;
    late.renders = &goneShare;
    late.user.answerAlert({"Skip"});
    late.controller().present(gone, "Session");
    late.drain(); // the next prompt's turn, which finds none
    goneShare.release();
    // True proves that the late answer did reach the main queue, so the missing updates below mean
    // it was dropped and not that it failed to come.
    EXPECT_TRUE(runWhenQueued(late.mainQueue));
    late.drain();
    ASSERT_EQ(late.user.shownAlerts().size(), 1u);
    EXPECT_EQ(late.user.shownAlerts()[0].informativeText, "Gone.wav\nfrom Session");
    EXPECT_THAT(late.user.informativeTextUpdates(), IsEmpty());
    EXPECT_EQ(late.utility.pendingCount(), 0u);
}

} // namespace
} // namespace cc
