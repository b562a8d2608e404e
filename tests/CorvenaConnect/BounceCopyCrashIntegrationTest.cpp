// The batch copy of the bounce prompt, killed (SIGKILL) at random points: every destination
// file is then either absent or byte-identical to its source, and the next run's batch copies
// the rest and leaves no temporary file. The copies run in a child process that is the
// controller's batch code over doubles (not the whole app); the kill is real.
#include "CorvenaConnect/BounceAlertController.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/ImmediateWorkQueue.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedUser.h"
#include "Doubles/SmallFileSystem.h"
#include "Doubles/TempDir.h"
#include "Platform/Uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using cc::BounceAlertController;
using cc::BounceEntry;
using cc::CorvenaFolder;
using cc::doubles::readFile;
namespace fs = std::filesystem;

namespace {

// The controller over doubles, its file work run at once on the calling thread.
struct Copier {
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    cc::doubles::ScriptedUser user;
    cc::doubles::FakeApplication application;
    cc::doubles::RecordingUserNotifications userNotifications;
    cc::platform::NotificationCenter center;
    cc::doubles::ImmediateWorkQueue utility;
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue{clock};
    cc::doubles::FakeBundle bundle;
    BounceAlertController controller{settings, user, user, application, userNotifications,
                                     center, utility, mainQueue, bundle};
};

void copyAll(const std::vector<BounceEntry>& files, const CorvenaFolder& folder)
{
    Copier copier;
    copier.controller.copyBatch(files, folder);
}

// Runs the batch in a child; killed after `delay` unless it finished first. True when killed.
bool runKilledAfter(const std::vector<BounceEntry>& files, const CorvenaFolder& folder,
                    std::chrono::microseconds delay)
{
    const pid_t child = fork();
    if (child == 0) {
        copyAll(files, folder);
        _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

std::string contents(std::mt19937& random)
{
    std::string bytes(std::uniform_int_distribution<std::size_t>(1, 256 << 10)(random), '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

} // namespace

TEST(BounceCopyCrash, ABatchKilledAtRandomPointsLeavesOnlyWholeFilesAndTheNextBatchFinishesIt)
{
    constexpr int files = 200;
    constexpr int runs = 20;
    cc::doubles::TempDir temp;
    // Copies into a tmpfs where that can be mounted: the same code, without waiting on a disk
    // for every flush.
    cc::doubles::SmallFileSystem disk(std::size_t{256} << 20);
    const fs::path root = disk.mounted() ? disk.path() : temp.path();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::vector<BounceEntry> batch;
    std::vector<std::string> originals;
    fs::create_directories(root / "Session/Bounced Files");
    for (int i = 0; i < files; ++i) {
        const auto path = root / "Session/Bounced Files" / ("Take " + std::to_string(i) + ".wav");
        originals.push_back(contents(random));
        temp.writeFile(path, originals.back());
        batch.push_back({cc::platform::FileUrl::fromPath(path.string()), "Bounced Files", std::nullopt});
    }

    // How long a whole batch takes here, to spread the kills over it.
    const auto calibration = root / "Calibration";
    fs::create_directory(calibration);
    const auto started = std::chrono::steady_clock::now();
    copyAll(batch, {cc::platform::Uuid::random(), "Calibration", calibration.string()});
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(std::distance(fs::directory_iterator(calibration), {}), files);

    int killedPartWay = 0;
    int leftovers = 0; // temporary files the killed copies left behind
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto masters = root / ("Masters " + std::to_string(run));
        fs::create_directory(masters);
        const CorvenaFolder folder{cc::platform::Uuid::random(), "Masters", masters.string()};
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, whole.count())(random));
        killedPartWay += runKilledAfter(batch, folder, delay) ? 1 : 0;

        for (const auto& entry : fs::directory_iterator(masters)) {
            leftovers += entry.path().filename().string().starts_with(".~") ? 1 : 0;
        }
        int present = 0;
        for (int i = 0; i < files; ++i) {
            const auto copy = masters / batch[static_cast<std::size_t>(i)].fileURL.lastPathComponent();
            if (fs::exists(copy)) {
                ++present;
                ASSERT_EQ(readFile(copy), originals[static_cast<std::size_t>(i)]) << copy;
            }
        }

        // The next run: the rest is copied, what is there is skipped, nothing temporary stays.
        Copier next;
        next.controller.copyBatch(batch, folder);
        for (int i = 0; i < files; ++i) {
            ASSERT_EQ(readFile(masters / batch[static_cast<std::size_t>(i)].fileURL.lastPathComponent()),
                      originals[static_cast<std::size_t>(i)]);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(masters), {}), files) << "a temporary file was left";
        ASSERT_EQ(next.userNotifications.requests().size(), 1U);
        EXPECT_EQ(next.userNotifications.requests()[0].body,
                  BounceAlertController::batchNotificationBody(files - present, present, "Masters"));
        fs::remove_all(masters);
    }
    EXPECT_GT(killedPartWay, runs / 2) << "most kills should land before the batch ends";
    EXPECT_GT(leftovers, 0) << "no kill landed while a file was being written";
}
