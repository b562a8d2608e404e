// Whole-file reads: the limit, what a larger file gives, reads below an open folder, and the
// files that are never read from.
#include "Support/TempDir.h"
#include "Platform/Portable/RegularFile.h"
#include "Platform/Portable/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

using cc::platform::LargerFile;
using cc::platform::readRegularFile;

TEST(RegularFile, ReadsUpToItsLimitAndCutsOrRefusesALargerFile)
{
    const cc::testsupport::TempDir home;
    home.writeFile("four", "1234");
    home.writeFile("empty", "");
    struct Case {
        const char* name;
        std::size_t maxBytes;
        LargerFile larger;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"four", 4, LargerFile::absent, "1234"}, {"four", 3, LargerFile::absent, std::nullopt},
        {"four", 3, LargerFile::cut, "123"},     {"four", 9, LargerFile::cut, "1234"},
        {"empty", 0, LargerFile::absent, ""},    {"missing", 9, LargerFile::cut, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readRegularFile((home.path() / c.name).string(), c.maxBytes, c.larger), c.expected)
            << c.name << " at most " << c.maxBytes;
    }
}

TEST(RegularFile, ReadsANameBelowAnOpenFolderAndTheFilesOfProc)
{
    const cc::testsupport::TempDir home;
    home.writeFile("inner/settings", "a=1\n");
    const cc::platform::UniqueFd folder(::open((home.path() / "inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    EXPECT_EQ(readRegularFile(folder.get(), "settings", 64), "a=1\n");
    EXPECT_FALSE(readRegularFile(folder.get(), "other", 64));
    // Files of /proc tell a size of 0 and hold more.
    const auto stat = readRegularFile("/proc/self/stat", 1 << 16);
    ASSERT_TRUE(stat);
    EXPECT_NE(stat->find(") "), std::string::npos) << *stat;
}

TEST(RegularFile, NeverReadsAFolderAPipeOrADevice)
{
    const cc::testsupport::TempDir home;
    ASSERT_EQ(::mkfifo((home.path() / "pipe").c_str(), 0600), 0);
    // A pipe without a writer would keep a blocking read waiting for ever.
    for (const auto& path : {(home.path() / "pipe").string(), home.str(), std::string("/dev/zero")}) {
        EXPECT_FALSE(readRegularFile(path, 1 << 20, LargerFile::cut)) << path;
    }
}

} // namespace
