// Each session lookup tells what it decided: which rule of the open files gave the folder, or
// why there is none; an lsof that cannot be run is warned of.
#include "CorvenaConnect/SessionLookup.h"
#include "Doubles/RecordingLog.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using cc::SessionLookup;
using cc::platform::LogCategory;
using cc::platform::LogLevel;

namespace {

TEST(SessionLookupLog, EachLookupTellsWhatGaveTheFolderOrWhyNone)
{
    cc::testsupport::TempDir temp;
    const auto rpp = temp.writeFile("Song/Song.rpp", "<REAPER_PROJECT\n>\n").string();
    const auto peaks = temp.writeFile("Mix/WaveCache.wfm", "").string();
    const struct {
        std::string listing;
        std::string line;
    } cases[] = {
        {"p1\nn" + rpp + "\n", "session folder " + temp.str() + "/Song by the newest open session document"},
        {"p1\nn" + peaks + "\nn" + rpp + "\n", "session folder " + temp.str() + "/Mix by an open WaveCache.wfm"},
    };
    for (const auto& c : cases) {
        cc::doubles::RecordingLog log;
        ASSERT_TRUE(SessionLookup::sessionFolderFromListing(c.listing, SessionLookup::sessionDocumentExtensions()));
        EXPECT_EQ(log.texts(LogCategory::session), std::vector<std::string>{c.line});
    }

    {
        // MusE holds no document open; its working folder holds one.
        const auto song = temp.makeDir("Song B").string();
        temp.writeFile("Song B/Song B.med", "<muse/>");
        cc::doubles::RecordingLog log;
        const cc::DawProcess muse{7, "MusE", "org.muse-sequencer.MusE"};
        ASSERT_TRUE(SessionLookup::sessionFolderFromDawSignals("p7\nfcwd\nn" + song + "\n", muse,
                                                               SessionLookup::UserFolders::current()));
        EXPECT_EQ(log.texts(LogCategory::session),
                  std::vector<std::string>{"session folder " + song + " by the DAW's working folder"});
    }

    cc::doubles::RecordingLog log;
    EXPECT_FALSE(SessionLookup::findOpenSessionFolder({}, SessionLookup::lsofExecutable()));
    EXPECT_EQ(log.texts(LogCategory::session), std::vector<std::string>{"no session: no DAW is running"});
}

TEST(SessionLookupLog, AMissingLsofIsWarnedOf)
{
    cc::doubles::RecordingLog log;
    const std::string missing = "/nonexistent/corvena/lsof";
    EXPECT_FALSE(SessionLookup::findOpenSessionFolder({{4242, "REAPER"}}, missing));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, LogLevel::warning);
    EXPECT_EQ(lines[0].text, missing + " is missing: no DAW session can be found (install lsof)");
}

} // namespace
