// The playlist service against real file systems that fill up or refuse writes, with the
// copies on real worker threads.
#include "CorvenaConnect/ServiceProvider.h"

#include "CorvenaConnect/ServiceProviderHarness.h"
#include "Support/TmpfsMount.h"
#include "Platform/Portable/ThreadPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using cc::ServiceProvider;
using cc::testsupport::entryNames;
using cc::testsupport::readFile;
using testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

struct RealCopies : testing::Test, cc::servicetests::ServiceProviderHarness {
    RealCopies()
    {
        copies = &pool;
        progress.whileWaiting = [](cc::platform::ProgressMonitor& monitor) {
            while (!monitor.isFinished()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
    }
    std::optional<std::string> create(const std::vector<std::string>& paths)
    {
        return call(ServiceProvider::createCorvenaPlaylistSelector, paths);
    }

    cc::platform::ThreadPool pool{2};
};

} // namespace

TEST_F(RealCopies, ADiskThatFillsLeavesOnlyWholeCopiesAndSaysSo)
{
    cc::testsupport::TmpfsMount disk(temp.path() / "Projects", "size=320k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    settings.setProjectsRootPath(path("Projects"));
    std::vector<std::string> selection;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) {
        selection.push_back(temp.writeFile(std::string("Mixes/") + name, std::string(100 * 1024, name[0])).string());
    }
    user.pressButton("Create");
    user.pressButton("OK");
    EXPECT_EQ(create(selection), std::nullopt);

    const auto copied = entryNames(path("Projects/Mixes"));
    ASSERT_FALSE(copied.empty());
    ASSERT_LT(copied.size(), 5U) << "the disk was meant to fill";
    for (const auto& name : copied) {
        EXPECT_EQ(name.rfind(".~", 0), std::string::npos) << "a temporary file was left: " << name;
        EXPECT_TRUE(readFile(path("Projects/Mixes/" + name)) == std::string(100 * 1024, name[0])) << name;
    }
    EXPECT_THAT(alertMessages(), ElementsAre("Create Corvena playlist", "Copy failed"));
    EXPECT_EQ(user.shownAlerts()[1].informativeText,
              "No space left on device\n\n" + std::to_string(copied.size()) + " of 5 files were copied to "
                  + path("Projects/Mixes") + ".");
    EXPECT_THAT(notificationBodies(),
                ElementsAre("Mixes \u2014 " + std::to_string(copied.size()) + " files copied, opening browser\u2026"));
}

TEST_F(RealCopies, AReadOnlyProjectsRootGetsTheSystemsText)
{
    cc::testsupport::TmpfsMount readOnly(temp.path() / "Projects", "size=64k", MS_RDONLY);
    if (!readOnly.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    settings.setProjectsRootPath(path("Projects"));
    const auto file = temp.writeFile("Mixes/a.wav", "RIFF").string();
    user.pressButton("Create");
    user.pressButton("OK");
    EXPECT_EQ(create({file}), std::nullopt);
    EXPECT_THAT(alertMessages(), ElementsAre("Create Corvena playlist", "Couldn't create project folder"));
    EXPECT_EQ(user.shownAlerts()[1].informativeText, "Read-only file system");
    EXPECT_TRUE(notificationBodies().empty());
}

TEST_F(RealCopies, AHundredThousandPathsAreWalkedAndTheFewRealFilesCopied)
{
    settings.setProjectsRootPath(temp.makeDir("Projects").string());
    std::vector<std::string> selection;
    selection.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        selection.push_back(path("gone/" + std::to_string(i) + ".wav"));
    }
    selection[50'000] = temp.writeFile("Mixes/found.wav", "RIFF found").string();
    user.pressButton("Create");
    EXPECT_EQ(create(selection), std::nullopt);
    EXPECT_EQ(readFile(path("Projects/Mixes/found.wav")), "RIFF found");
    EXPECT_THAT(notificationBodies(), ElementsAre("Mixes \u2014 1 file copied, opening browser\u2026"));
}
