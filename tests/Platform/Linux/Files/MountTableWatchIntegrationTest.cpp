// Mounts seen as they happen, and a destination on a drive plugged in again tidied of what a
// copy cut off there left behind.
#include "CorvenaConnect/AbandonedCopyCleanup.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/ImmediateWorkQueue.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Platform/Linux/Files/MountTableWatch.h"
#include "Platform/Portable/FileCopy.h"
#include "Platform/Portable/Uuid.h"
#include "Support/QtEventLoop.h"
#include "Support/TempDir.h"
#include "Support/TmpfsMount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cc::platform::linux_backend::MountTableWatch;
using cc::testsupport::entryNames;
using cc::testsupport::waitUntil;
using testing::ElementsAre;

TEST(MountTableWatch, AMountAndAnUnmountAreEachSeen)
{
    int changes = 0;
    const MountTableWatch watch([&] { ++changes; });
    ASSERT_TRUE(watch.active());
    cc::testsupport::TempDir temp;
    {
        cc::testsupport::TmpfsMount drive(temp.path() / "USB", "size=1m");
        if (!drive.mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
        }
        EXPECT_TRUE(waitUntil([&] { return changes >= 1; }));
    }
    const int mounted = changes;
    EXPECT_TRUE(waitUntil([&] { return changes > mounted; })) << "the unmount";
}

TEST(MountTableWatch, ADrivePluggedInAgainLosesTheTemporaryFileOfTheCopyItWasPulledFrom)
{
    cc::testsupport::TempDir temp;
    // The drive as it was pulled out: a copy's temporary file, marked, and no copy holding it.
    cc::testsupport::TmpfsMount drive(temp.path() / "drive", "size=4m");
    if (!drive.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    }
    const auto masters = temp.makeDir("drive/Masters");
    const auto pulled = masters / cc::platform::temporaryCopyName("Pull 250.mp3", 0);
    {
        const cc::platform::UniqueFd fd(::open(pulled.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.get(), "half a take", 11), 11);
        cc::platform::markTemporaryCopy(fd.get());
    }
    temp.writeFile("drive/Masters/.~notes.tmp", "the user's own");
    temp.writeFile("drive/Masters/Mix.wav", "a finished copy");

    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings(defaults);
    const auto mountPoint = temp.makeDir("media/USB");
    settings.addFolder({cc::platform::Uuid::random(), "USB Masters", (mountPoint / "Masters").string()});
    cc::doubles::ImmediateWorkQueue utility;
    cc::AbandonedCopyCleanup cleanup(settings, utility);
    const MountTableWatch watch([&] { cleanup.mountsChanged(); });

    // Plugged in again: the same file system appears at the destination's mount point.
    ASSERT_EQ(::mount(drive.path().c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(pulled); }));
    EXPECT_THAT(entryNames(mountPoint / "Masters"), ElementsAre(".~notes.tmp", "Mix.wav"));
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

} // namespace
