// The stability wait over the real writer check: a bounce a stand-in writer still holds is
// not delivered until it lets go. Time runs on the manual clock; the writer is a real process.
#include "CorvenaConnect/BounceWatcher.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/ImmediateWorkQueue.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Support/TempDir.h"
#include "Platform/Linux/Processes/ProcFileWriterCheck.h"
#include "Support/StandInWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/wait.h>

using cc::BounceWatcher;
using cc::platform::FileUrl;
using cc::testsupport::StandInWriter;
namespace ef = cc::platform::eventflags;
namespace fs = std::filesystem;

namespace {

struct Step {
    std::string commands; // for the stand-in writer first
    bool closeEvent; // then the stream reports the file closed after writing
    double advance; // then the clock moves on
    std::size_t delivered; // deliveries by then
};

// A watcher over the folder, with the real writer check; counts deliveries.
struct WatchedFolder {
    explicit WatchedFolder(const std::string& folder)
    {
        watcher.onBounceDetected = [this](const FileUrl&, const std::string&) { ++delivered; };
        watcher.update(FileUrl::fromPath(folder), std::nullopt);
    }

    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue queue{clock};
    cc::doubles::FakeEventStreams streams;
    cc::doubles::InMemoryUserDefaults defaults;
    cc::doubles::ImmediateWorkQueue utility;
    cc::SettingsStore settings{defaults};
    cc::platform::linux_backend::ProcFileWriterCheck writers;
    BounceWatcher watcher{{queue, clock, streams, BounceWatcher::settingsOf(settings), &utility, &writers}};
    std::size_t delivered = 0;
};

} // namespace

TEST(WriterHeldBounce, IsDeliveredOnceAfterItsWriterLetsGo)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"holds it open and pauses between writes",
         {{"ow", false, 3, 0},
          {"w", false, 3, 0},
          {"w", false, 3, 0},
          {"c", true, 1.49, 0},
          {"", false, 0.01, 1},
          {"", false, 30, 1}}},
        {"closes and opens again to append",
         {{"ow", false, 0.4, 0},
          {"c", true, 0.2, 0},
          {"ow", false, 3, 0},
          {"wc", true, 1.49, 0},
          {"", false, 0.01, 1},
          {"", false, 30, 1}}},
        {"holds it unchanged for ten minutes", {{"ow", false, 600, 0}, {"", false, 10, 1}, {"", false, 60, 1}}},
        // The close is reported for the other name: the slow polls find the file let go.
        {"writes through a second hard link", {{"lw", false, 3, 0}, {"c", false, 6.5, 1}, {"", false, 30, 1}}},
        {"writes through a shared mapping", {{"m", false, 20, 0}, {"u", false, 6.5, 1}, {"", false, 30, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cc::testsupport::TempDir temp;
        WatchedFolder watched(temp.str());

        const auto file = temp.writeFile("Bounce.wav", "RIFF").string();
        const auto link = (temp.path() / "Bounce link.wav").string();
        fs::create_hard_link(file, link);
        StandInWriter writer(file, link);
        ASSERT_TRUE(writer.perform(c.steps.front().commands));
        watched.streams.deliver({file}, {ef::itemCreated | ef::itemIsFile});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + " " + step.commands);
            if (i > 0) {
                ASSERT_TRUE(writer.perform(step.commands));
            }
            if (step.closeEvent) {
                watched.streams.deliver({file}, {ef::itemClosedAfterWrite | ef::itemIsFile});
            }
            watched.queue.advance(step.advance);
            EXPECT_EQ(watched.delivered, step.delivered);
        }
    }
}

TEST(WriterHeldBounce, AnotherUsersWriterDoesNotHoldItBack)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    cc::testsupport::TempDir temp;
    fs::permissions(temp.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const auto file = temp.writeFile("Bounce.wav", "RIFF").string();
    fs::permissions(file, fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
    const pid_t other = cc::testsupport::otherUsersWriter(file, 65534);
    ASSERT_GT(other, 0);

    WatchedFolder watched(temp.str());
    watched.streams.deliver({file}, {ef::itemCreated | ef::itemIsFile});
    watched.queue.advance(1.5);
    EXPECT_EQ(watched.delivered, 1U);

    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}
