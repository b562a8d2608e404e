// The bounce prompt's copies under faults: a destination disk that fills, a destination folder
// that changes between the prompt and the copy, and a batch killed (SIGKILL) at random points.
// The controller runs over doubles (not the whole app) with real files; the kill is real.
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
#include "Support/SameBytes.h"
#include "Support/TempDir.h"
#include "Platform/Portable/Uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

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
using cc::testsupport::entryNames;
using cc::testsupport::readFile;
using cc::testsupport::sameBytes;
using testing::ElementsAre;
using testing::IsEmpty;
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
    BounceAlertController controller{settings, user,    user,      application, userNotifications,
                                     center,   utility, mainQueue, bundle};
};

void copyAll(const std::vector<BounceEntry>& files, const CorvenaFolder& folder)
{
    Copier copier;
    copier.controller.copyBatch(files, folder);
}

// How many files of the batch are in `folder` under their own names.
int finishedIn(const fs::path& folder)
{
    int finished = 0;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        finished += entry->path().filename().string().starts_with(".~") ? 0 : 1;
    }
    return finished;
}

// Runs the batch in a child and kills it once `finished` files are in place, `jitter` later
// (a point inside the next file's copy), unless it finished first. The point is found from the
// batch's own progress, not from a time measured once: a disk that speeds up (or slows down)
// between runs moves it no further than one file. True when killed.
bool runKilledAfter(const std::vector<BounceEntry>& files, const CorvenaFolder& folder, int finished,
                    std::chrono::microseconds jitter)
{
    const pid_t child = fork();
    if (child == 0) {
        copyAll(files, folder);
        _exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finishedIn(folder.path) < finished && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return false; // done before the point was seen
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::this_thread::sleep_for(jitter);
    kill(child, SIGKILL);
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

std::vector<std::string> alertTexts(const cc::doubles::ScriptedUser& user)
{
    std::vector<std::string> texts;
    for (const auto& alert : user.shownAlerts()) {
        texts.push_back(alert.messageText + ": " + alert.informativeText);
    }
    return texts;
}

} // namespace

TEST(BounceCopyFaults, AFullDiskFailsTheCopyWithTheSystemsTextAndTheBatchGoesOn)
{
    cc::doubles::SmallFileSystem disk(std::size_t{1} << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.error();
    }
    cc::testsupport::TempDir temp;
    const auto big = temp.writeFile("Session/Big.wav", std::string(std::size_t{3} << 20, 'b'));
    const auto small = temp.writeFile("Session/Small.wav", std::string(std::size_t{300} << 10, 's'));
    const auto other = temp.writeFile("Session/Other.wav", std::string(std::size_t{300} << 10, 'o'));
    const auto masters = disk.path() / "Masters";
    fs::create_directory(masters);
    const CorvenaFolder folder{cc::platform::Uuid::random(), "Masters", masters.string()};

    {
        SCOPED_TRACE("single");
        Copier copier;
        copier.settings.addFolder(folder);
        copier.user.pressButton("Add");
        copier.user.pressButton("OK");
        copier.controller.present(cc::platform::FileUrl::fromPath(big.string()), "Session");
        copier.mainQueue.runUntilIdle();
        EXPECT_THAT(alertTexts(copier.user),
                    ElementsAre("Bounce detected: Big.wav\nfrom Session",
                                "Copy failed: Big.wav could not be copied to \"Masters\".\n\nThe drive is full. Make "
                                "room on the drive, or choose another destination.\n\n(No space left on device)"));
        EXPECT_THAT(entryNames(masters), IsEmpty());
        EXPECT_TRUE(copier.userNotifications.requests().empty());
    }
    {
        SCOPED_TRACE("batch");
        Copier copier;
        const auto entry = [](const fs::path& path) {
            return BounceEntry{cc::platform::FileUrl::fromPath(path.string()), "Session", std::nullopt};
        };
        copier.controller.copyBatch({entry(small), entry(big), entry(other)}, folder);
        EXPECT_THAT(entryNames(masters), ElementsAre("Other.wav", "Small.wav"));
        EXPECT_EQ(readFile(masters / "Other.wav"), readFile(other));
        ASSERT_EQ(copier.userNotifications.requests().size(), 1U);
        EXPECT_EQ(copier.userNotifications.requests()[0].body,
                  "2 files \u2192 Masters (1 failed \u2014 The drive is full)");
        EXPECT_TRUE(copier.user.shownAlerts().empty());
    }
    EXPECT_EQ(readFile(big), std::string(std::size_t{3} << 20, 'b'));
}

// A batch into a disk that refuses writes: each failure is counted as one and named, apart
// from the file that already existed.
TEST(BounceCopyFaults, ABatchIntoAReadOnlyDiskCountsFailuresApartFromExistingFiles)
{
    cc::doubles::SmallFileSystem disk(std::size_t{1} << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.error();
    }
    cc::testsupport::TempDir temp;
    const auto masters = disk.path() / "Masters";
    fs::create_directory(masters);
    std::ofstream(masters / "Old.wav") << "old";
    ASSERT_TRUE(disk.setReadOnly(true));
    std::vector<BounceEntry> batch;
    for (const char* name : {"A.wav", "Old.wav", "B.wav"}) {
        batch.push_back(
            {cc::platform::FileUrl::fromPath(temp.writeFile(std::string("Session/") + name, "new").string()), "Session",
             std::nullopt});
    }
    Copier copier;
    copier.controller.copyBatch(batch, {cc::platform::Uuid::random(), "D1", masters.string()});
    ASSERT_EQ(copier.userNotifications.requests().size(), 1U);
    EXPECT_EQ(copier.userNotifications.requests()[0].body,
              "0 files \u2192 D1 (1 skipped \u2014 already existed) (2 failed \u2014 The drive is read-only)");
    EXPECT_THAT(entryNames(masters), ElementsAre("Old.wav"));
    EXPECT_TRUE(copier.user.shownAlerts().empty());
}

TEST(BounceCopyFaults, ADestinationFolderChangedBetweenThePromptAndTheCopy)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, cc::doubles::SmallFileSystem& disk)> change;
        std::string failure;
    };
    const Case cases[] = {
        {"removed", [](const fs::path& folder, cc::doubles::SmallFileSystem&) { fs::remove(folder); },
         "Mix.wav could not be copied to \"Masters\".\n\nThe folder was not found. Connect its drive if it is on one, "
         "or choose the folder again in Preferences.\n\n(No such file or directory)"},
        {"renamed",
         [](const fs::path& folder, cc::doubles::SmallFileSystem&) { fs::rename(folder, folder.string() + " old"); },
         "Mix.wav could not be copied to \"Masters\".\n\nThe folder was not found. Connect its drive if it is on one, "
         "or choose the folder again in Preferences.\n\n(No such file or directory)"},
        {"made read-only",
         [](const fs::path&, cc::doubles::SmallFileSystem& disk) { ASSERT_TRUE(disk.setReadOnly(true)); },
         "Mix.wav could not be copied to \"Masters\".\n\nThe drive is read-only. Choose another "
         "destination.\n\n(Read-only file system)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cc::doubles::SmallFileSystem disk(std::size_t{1} << 20);
        if (!disk.mounted()) {
            GTEST_SKIP() << disk.error();
        }
        cc::testsupport::TempDir temp;
        const auto source = temp.writeFile("Session/Mix.wav", "take");
        const auto masters = disk.path() / "Masters";
        fs::create_directory(masters);
        Copier copier;
        copier.settings.addFolder({cc::platform::Uuid::random(), "Masters", masters.string()});
        copier.user.answerAlert({"Add", 0, -1, std::nullopt, [&] { c.change(masters, disk); }});
        copier.user.pressButton("OK");
        copier.controller.present(cc::platform::FileUrl::fromPath(source.string()), "Session");
        copier.mainQueue.runUntilIdle();
        EXPECT_THAT(alertTexts(copier.user),
                    ElementsAre("Bounce detected: Mix.wav\nfrom Session", "Copy failed: " + c.failure));
        EXPECT_TRUE(copier.userNotifications.requests().empty());
        EXPECT_THAT(entryNames(disk.path()), testing::Each(testing::Not(testing::StartsWith(".~"))));
        EXPECT_EQ(readFile(source), "take");
    }
}

// Appended to while its data is copied: not put in place, handed back to be offered again.
// An append that comes only after the copy finished proves nothing, and is tried again.
TEST(BounceCopyFaults, ASourceAppendedDuringTheCopyIsHandedBackInsteadOfPutInPlace)
{
    bool proven = false;
    for (int attempt = 0; attempt < 5 && !proven; ++attempt) {
        cc::testsupport::TempDir temp;
        const auto source = temp.writeFile("Session/Long Render.wav", "");
        ASSERT_EQ(truncate(source.c_str(), off_t{256} << 20), 0);
        const auto masters = temp.makeDir("Masters");
        Copier copier;
        copier.settings.addFolder({cc::platform::Uuid::random(), "Masters", masters.string()});
        std::vector<std::int64_t> handedBack;
        copier.controller.onSourceChanged = [&](const cc::platform::FileUrl&, std::int64_t size) {
            handedBack.push_back(size);
        };
        copier.user.pressButton("Add");
        copier.controller.present(cc::platform::FileUrl::fromPath(source.string()), "Session");
        std::thread renderer([&] {
            const auto temporary = masters / cc::platform::temporaryCopyName("Long Render.wav", 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::error_code error;
            while ((fs::file_size(temporary, error) == 0 || error) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::ofstream(source, std::ios::app) << "the last bars";
        });
        copier.mainQueue.runUntilIdle(); // the copy runs here, on this thread
        renderer.join();
        if (handedBack.empty()) {
            // Finished before the append: then it is the whole file as it was offered.
            EXPECT_EQ(fs::file_size(masters / "Long Render.wav"), std::uintmax_t{256} << 20);
            continue;
        }
        EXPECT_EQ(handedBack, std::vector<std::int64_t>{std::int64_t{256} << 20});
        EXPECT_THAT(entryNames(masters), IsEmpty());
        EXPECT_THAT(alertTexts(copier.user), ElementsAre("Bounce detected: Long Render.wav\nfrom Session"));
        EXPECT_TRUE(copier.userNotifications.requests().empty());
        proven = true;
    }
    EXPECT_TRUE(proven) << "every copy finished before the source could be appended to";
}

TEST(BounceCopyFaults, ABatchKilledAtRandomPointsLeavesOnlyWholeFilesAndTheNextBatchFinishesIt)
{
    constexpr int files = 200;
    constexpr int runs = 20;
    cc::testsupport::TempDir temp;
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

    // How long one file takes here, on average: the kill lands up to that long after a file
    // is in place, anywhere inside the copy of the next.
    const auto calibration = root / "Calibration";
    fs::create_directory(calibration);
    const auto started = std::chrono::steady_clock::now();
    copyAll(batch, {cc::platform::Uuid::random(), "Calibration", calibration.string()});
    const auto perFile =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / files;
    ASSERT_EQ(std::distance(fs::directory_iterator(calibration), {}), files);

    int killedPartWay = 0;
    int leftovers = 0; // temporary files the killed copies left behind
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto masters = root / ("Masters " + std::to_string(run));
        fs::create_directory(masters);
        const CorvenaFolder folder{cc::platform::Uuid::random(), "Masters", masters.string()};
        // Anywhere in the first nine tenths of the batch.
        const int finished = std::uniform_int_distribution<int>(0, files * 9 / 10)(random);
        const auto jitter =
            std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, perFile.count())(random));
        killedPartWay += runKilledAfter(batch, folder, finished, jitter) ? 1 : 0;

        for (const auto& entry : fs::directory_iterator(masters)) {
            leftovers += entry.path().filename().string().starts_with(".~") ? 1 : 0;
        }
        int present = 0;
        for (int i = 0; i < files; ++i) {
            const auto copy = masters / batch[static_cast<std::size_t>(i)].fileURL.lastPathComponent();
            if (fs::exists(copy)) {
                ++present;
                ASSERT_TRUE(sameBytes(readFile(copy), originals[static_cast<std::size_t>(i)])) << copy;
            }
        }

        // The next run: the rest is copied, what is there is skipped, nothing temporary stays.
        Copier next;
        next.controller.copyBatch(batch, folder);
        for (int i = 0; i < files; ++i) {
            const auto copy = masters / batch[static_cast<std::size_t>(i)].fileURL.lastPathComponent();
            ASSERT_TRUE(sameBytes(readFile(copy), originals[static_cast<std::size_t>(i)])) << copy;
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
