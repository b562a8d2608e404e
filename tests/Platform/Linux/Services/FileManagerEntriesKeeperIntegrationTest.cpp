// Thunar's folder kept while the app runs: a rewrite of its files by Thunar runs the
// installation again at once, the installation's own write does not run it again, and a
// folder that is not there (yet) or goes away is looked for instead of watched.
#include "Platform/Linux/Services/FileManagerEntriesKeeper.h"
#include "Support/QtEventLoop.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using cc::platform::linux_backend::FileManagerEntriesKeeper;
using cc::testsupport::processEventsFor;
using cc::testsupport::waitUntil;
using namespace std::chrono_literals;

// What Thunar does: the whole file written to a temporary and renamed into place.
void writeBack(const fs::path& file, const std::string& contents)
{
    const fs::path temporary = file.string() + ".tmp";
    std::ofstream(temporary) << contents;
    fs::rename(temporary, file);
}

TEST(FileManagerEntriesKeeper, ARewriteByThunarRunsTheInstallationOnceAndItsOwnWriteDoesNot)
{
    const cc::testsupport::TempDir home;
    const fs::path thunar = home.makeDir("Thunar");
    writeBack(thunar / "accels.scm", "; with our key\n");
    int installs = 0;
    const FileManagerEntriesKeeper keeper(thunar, [&] {
        ++installs;
        writeBack(thunar / "accels.scm", "; with our key again\n");
    });
    ASSERT_TRUE(keeper.watching());
    processEventsFor(300ms);
    EXPECT_EQ(installs, 0) << "nothing changed, nothing to do";

    for (const char* name : {"accels.scm", "uca.xml"}) {
        SCOPED_TRACE(name);
        const int before = installs;
        writeBack(thunar / name, "; Thunar's own copy\n");
        EXPECT_TRUE(waitUntil([&] { return installs == before + 1; }, 5s)) << "the rewrite was not noticed";
        processEventsFor(500ms);
        EXPECT_EQ(installs, before + 1) << "the installation's own write ran it again";
    }

    // Another file of the folder changes nothing of ours.
    std::ofstream(thunar / "thunarrc") << "[Configuration]\n";
    processEventsFor(500ms);
    EXPECT_EQ(installs, 2);
}

TEST(FileManagerEntriesKeeper, AFolderThatIsNotThereOrGoesIsLookedForNotWatched)
{
    const cc::testsupport::TempDir home;
    int installs = 0;
    {
        const FileManagerEntriesKeeper keeper(home.path() / "Thunar", [&] { ++installs; });
        EXPECT_FALSE(keeper.watching());
    }
    const fs::path thunar = home.makeDir("Thunar");
    const FileManagerEntriesKeeper keeper(thunar, [&] { ++installs; });
    ASSERT_TRUE(keeper.watching());
    fs::remove_all(thunar);
    EXPECT_TRUE(waitUntil([&] { return !keeper.watching(); }, 5s)) << "still watching a folder that is gone";
    EXPECT_EQ(installs, 0);
}

} // namespace
