#include "CorvenaConnect/SessionLookup.h"
#include "CorvenaConnect/SessionTracker.h"
#include "Doubles/RecordingLog.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace {

using cc::SessionLookup;
using cc::platform::FileUrl;

class SessionLookupIntegrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::canonical(dir.path());
        session = root / "My Songs" / "Song A";
        document = dir.writeFile(session / "Song.rpp", "<REAPER_PROJECT>");
        audio = dir.writeFile(session / "Media Files" / "take 1.wav", "RIFF");
    }

    cc::testsupport::TempDir dir;
    std::filesystem::path root;
    std::filesystem::path session;
    std::filesystem::path document;
    std::filesystem::path audio;
};

TEST_F(SessionLookupIntegrationTest, FindsTheFolderOfTheOpenSessionDocument)
{
    auto child = cc::testsupport::holdingFilesOpen({audio.string(), document.string()});
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.waitUntilOpen(4, document.string()));

    const auto expected = FileUrl::fromPath(session.string());
    EXPECT_EQ(SessionLookup::sessionFolderFromLsof(child.pid(), SessionLookup::sessionDocumentExtensions()), expected);
    // Several lookups at once, each with its own child process and pipes.
    std::vector<std::future<std::optional<FileUrl>>> lookups;
    for (int i = 0; i < 4; ++i) {
        lookups.push_back(std::async(std::launch::async, [pid = child.pid()] {
            return SessionLookup::findOpenSessionFolder({{pid, "REAPER"}});
        }));
    }
    for (auto& lookup : lookups) {
        EXPECT_EQ(lookup.get(), expected);
    }
}

TEST_F(SessionLookupIntegrationTest, MovesOnPastProcessesWithoutASession)
{
    auto plain = cc::testsupport::holdingFilesOpen({audio.string()});
    auto holder = cc::testsupport::holdingFilesOpen({document.string()});
    ASSERT_TRUE(plain.waitUntilOpen(3, audio.string()));
    ASSERT_TRUE(holder.waitUntilOpen(3, document.string()));

    EXPECT_EQ(SessionLookup::findOpenSessionFolder({{plain.pid(), "REAPER"}, {holder.pid(), "REAPER"}}),
              FileUrl::fromPath(session.string()));
    EXPECT_EQ(SessionLookup::findOpenSessionFolder({{plain.pid(), "REAPER"}}), std::nullopt);
    EXPECT_EQ(SessionLookup::findOpenSessionFolder({}), std::nullopt);
}

TEST_F(SessionLookupIntegrationTest, StopsAtTheFirstProcessThatYieldsAFolder)
{
    // An lsof stand-in that logs the process it is asked about and knows a session for 202.
    const auto log = root / "asked";
    const auto lsof =
        dir.writeFile("bin/lsof",
                      "#!/bin/sh\necho \"$1 $2 $3\" >> '" + log.string() + "'\n[ \"$2\" = 202 ] && printf 'p202\\nn"
                          + document.string() + "\\n'\nexit 0\n");
    std::filesystem::permissions(lsof, std::filesystem::perms::owner_all);
    EXPECT_EQ(
        SessionLookup::findOpenSessionFolder({{201, "Pro Tools"}, {202, "REAPER"}, {203, "Logic"}}, lsof.string()),
        FileUrl::fromPath(session.string()));
    EXPECT_EQ(cc::testsupport::readFile(log), "-p 201 -Fn\n-p 202 -Fn\n") << "the third process is never asked about";
}

TEST_F(SessionLookupIntegrationTest, ProcessThatExitedYieldsNothing)
{
    auto child = cc::testsupport::holdingFilesOpen({document.string()});
    ASSERT_TRUE(child.waitUntilOpen(3, document.string()));
    const auto pid = child.pid();
    child.kill();
    EXPECT_EQ(SessionLookup::sessionFolderFromLsof(pid, SessionLookup::sessionDocumentExtensions()), std::nullopt);
}

TEST_F(SessionLookupIntegrationTest, LsofThatCannotStartYieldsNothing)
{
    auto child = cc::testsupport::holdingFilesOpen({document.string()});
    ASSERT_TRUE(child.waitUntilOpen(3, document.string()));
    EXPECT_EQ(SessionLookup::sessionFolderFromLsof(child.pid(), SessionLookup::sessionDocumentExtensions(),
                                                   (root / "no-such-lsof").string()),
              std::nullopt);
    // A file that is not executable cannot be started either.
    EXPECT_EQ(SessionLookup::sessionFolderFromLsof(child.pid(), SessionLookup::sessionDocumentExtensions(),
                                                   document.string()),
              std::nullopt);
}

// The tracker looks again every few seconds while a DAW runs: the verbose log says why the
// session is what it is once, and again only when that changes.
TEST_F(SessionLookupIntegrationTest, TheTrackersLookupLogsItsReasonsOnlyWhenTheyChange)
{
    const auto other = dir.writeFile(root / "My Songs" / "Song B" / "Song B.rpp", "<REAPER_PROJECT>");
    auto first = cc::testsupport::holdingFilesOpen({document.string()});
    auto second = cc::testsupport::holdingFilesOpen({other.string()});
    ASSERT_TRUE(first.waitUntilOpen(3, document.string()));
    ASSERT_TRUE(second.waitUntilOpen(3, other.string()));

    cc::doubles::RecordingLog log;
    const auto lookup = cc::SessionTracker::defaultLookup(nullptr);
    const auto sessionLines = [&] { return log.texts(cc::platform::LogCategory::session).size(); };
    ASSERT_TRUE(lookup({{first.pid(), "REAPER"}}));
    const auto once = sessionLines();
    ASSERT_GT(once, 0U) << "the first lookup says why";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(lookup({{first.pid(), "REAPER"}}));
    }
    EXPECT_EQ(sessionLines(), once) << "the same reasons were logged again";
    const auto moved = lookup({{second.pid(), "REAPER"}});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->folder, FileUrl::fromPath((root / "My Songs" / "Song B").string()));
    EXPECT_GT(sessionLines(), once) << "a new session is a new decision";
    EXPECT_TRUE(log.has(cc::platform::LogCategory::session, {"Song B"}));
}

TEST(SessionLookupExecutable, PrefersSbin)
{
    const auto& path = SessionLookup::lsofExecutable();
    EXPECT_EQ(path, std::filesystem::exists("/usr/sbin/lsof") ? "/usr/sbin/lsof" : "/usr/bin/lsof");
}

} // namespace
