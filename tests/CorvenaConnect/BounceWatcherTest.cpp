#include "CorvenaConnect/BounceWatcher.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/FakeFileWriterCheck.h"
#include "Doubles/ImmediateWorkQueue.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Support/TempDir.h"
#include "Platform/Portable/FileCopy.h"
#include "Platform/Portable/OwnCopies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

using cc::BounceWatcher;
using cc::SettingsStore;
using cc::platform::FileUrl;
namespace ef = cc::platform::eventflags;

namespace {

constexpr std::uint32_t createdFile = ef::itemCreated | ef::itemIsFile;
constexpr std::uint32_t modifiedFile = ef::itemModified | ef::itemIsFile;
constexpr std::uint32_t closedFile = ef::itemClosedAfterWrite | ef::itemIsFile;

struct Delivery {
    std::string path;
    std::string folderName;
    double at; // seconds since the fixture started
};

class BounceWatcherTest : public ::testing::Test {
protected:
    BounceWatcherTest()
    {
        session = temp.makeDir("Exports Session").string();
        alwaysWatch = temp.makeDir("Exports").string();
        watcher.onBounceDetected = [this](const FileUrl& url, const std::string& folderName) {
            deliveries.push_back({url.path(), folderName, elapsed()});
        };
    }

    double elapsed() const { return clock.uptime().count() - startedAt; }

    void watchBoth()
    {
        settings.setAlwaysWatchPath(alwaysWatch);
        watcher.update(FileUrl::fromPath(session), alwaysWatch);
    }

    std::string write(const std::string& relative, std::size_t bytes) const
    {
        return temp.writeFile(relative, std::string(bytes, 'x')).string();
    }

    static void append(const std::string& path, std::size_t bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(bytes, 'y');
    }

    cc::testsupport::TempDir temp;
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue queue{clock};
    cc::doubles::FakeEventStreams streams;
    cc::doubles::InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    cc::doubles::ImmediateWorkQueue utility;
    cc::doubles::FakeFileWriterCheck writers;
    cc::platform::OwnCopies ownCopies;
    BounceWatcher watcher{{queue, clock, streams, BounceWatcher::settingsOf(settings), &utility, &writers, &ownCopies}};
    std::string session;
    std::string alwaysWatch;
    std::vector<Delivery> deliveries;
    double startedAt = clock.uptime().count();
};

TEST_F(BounceWatcherTest, FilterKeepsNewAudioFilesOutsideTheWorkingSubfolders)
{
    struct Case {
        std::string path; // relative to the temporary folder
        std::uint32_t flags;
        bool handedOn;
    };
    const std::vector<Case> cases{
        {"Exports Session/Mix.WAV", createdFile, true},
        {"Exports Session/mix.wav.tmp", createdFile, false},
        {"Exports Session/mix", createdFile, false},
        {"Exports Session/._mix.wav", createdFile, true},
        {"Exports Session/take.ogg", createdFile, false},
        {"Exports Session/take.Aif", modifiedFile, true},
        {"Exports Session/take.flac", createdFile | modifiedFile | ef::itemRenamed, true},
        {"Exports Session/Audio Files/take.wav", createdFile, true}, // under the always-watch prefix, no separator
        {"Exports Session/Bounced Files/take.wav", createdFile, true},
        {"Exports Session/Audio Files/Sub/take.wav", createdFile, true},
        {"Exports/Audio Files/take.wav", createdFile, true},
        {"Exports/AUDIO FILES/take.mp3", createdFile, true},
        {"Exports/take.m4a", createdFile, true},
        {"Exports/take.AIFF", createdFile, true},
        {"Exports/take.mp4", createdFile, true},
        {"Exports/take.mov", createdFile, true},
        {"Exports Session/take.wav", ef::itemCreated | ef::itemIsDir, false},
        {"Exports Session/take.wav", ef::itemRenamed | ef::itemIsFile, false},
        {"Exports Session/take.wav", ef::itemRemoved | ef::itemIsFile, false},
        {"Exports Session/take.wav", ef::itemInodeMetaMod | ef::itemIsFile, false},
        {"Exports Session/take.wav", ef::itemCreated | ef::itemIsSymlink, false},
        {"Exports Session/take.wav", ef::itemCreated, false},
        {"Exports Session/take.wav", ef::itemIsFile, false},
    };
    watchBoth();
    for (const auto& c : cases) {
        watcher.stop(); // each case on its own: no wait carried over
        watcher.update(FileUrl::fromPath(session), alwaysWatch);
        const auto path = (temp.path() / c.path).string();
        ASSERT_TRUE(streams.deliver({path}, {c.flags}));
        EXPECT_EQ(watcher.watchingPaths().count(path), c.handedOn ? 1U : 0U) << c.path << " flags " << c.flags;
        EXPECT_LE(watcher.watchingPaths().size(), 1U);
    }
}

TEST_F(BounceWatcherTest, WorkingSubfoldersAreIgnoredInTheSessionOnly)
{
    // No always-watch folder: every working subfolder of the session is excluded, whatever
    // the capitals of its name.
    watcher.update(FileUrl::fromPath(session), std::nullopt);
    for (const std::string name : {"Audio Files", "Session File Backups", "WaveCache Files", "Fade Files",
                                   "Plug-In Settings", "Rendered Files", "Video Files", "Clip Groups"}) {
        streams.deliver({session + "/" + name + "/take.wav"}, {createdFile});
    }
    EXPECT_TRUE(watcher.watchingPaths().empty());
    streams.deliver({session + "/Bounced Files/take.wav", session + "/take.wav"}, {createdFile, createdFile});
    EXPECT_EQ(watcher.watchingPaths().size(), 2U);

    // An always-watch path without a separator after it still matches as a plain prefix;
    // a different path does not.
    settings.setAlwaysWatchPath(temp.str() + "/Exports Sess");
    streams.deliver({session + "/Audio Files/a.wav"}, {createdFile});
    settings.setAlwaysWatchPath(alwaysWatch + "/");
    streams.deliver({session + "/Audio Files/b.wav"}, {createdFile});
    settings.setAlwaysWatchPath(std::string());
    streams.deliver({session + "/Audio Files/c.wav"}, {createdFile});
    EXPECT_EQ(watcher.watchingPaths(),
              (std::set<std::string>{session + "/Bounced Files/take.wav", session + "/take.wav",
                                     session + "/Audio Files/a.wav"}));
}

// Each DAW's session layout: what it writes into its own folders is not a bounce, what is
// exported anywhere else in the session folder is. Another DAW's folders are ordinary ones.
TEST(BounceWatcherDawFolders, EachDawsOwnFoldersAreNotBounces)
{
    constexpr const char* ardour = "org.ardour.Ardour";
    constexpr const char* bitwig = "com.bitwig.BitwigStudio";
    constexpr const char* live = "com.ableton.live";
    constexpr const char* reaper = "com.cockos.reaper";
    struct Case {
        const char* daw; // bundle identifier of the session's DAW
        const char* session;
        const char* path;
        bool excluded;
    };
    const Case cases[] = {
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/interchange/Song/audiofiles/Take1_1.wav", true},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/Interchange/Song/AudioFiles/Take1_1.wav", true},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/dead/Take0.wav", true},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/export/Song.wav", false},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/Song.wav", false},
        // Patterns longer or shorter than the path, and a file one level deeper.
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/interchange/Song/Take.wav", false},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/interchange/audiofiles/Take.wav", false},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/interchange/Song/audiofiles/sub/x.wav", false},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/interchange//audiofiles/x.wav", false},
        {ardour, "/home/u/Sessions/Song", "/home/u/Sessions/Song/x.wav/", false},
        {"com.harrisonaudio.Mixbus", "/m/Mix", "/m/Mix/peaks/x.wav", true},
        {bitwig, "/b/Track", "/b/Track/recordings/Audio 1.wav", true},
        {bitwig, "/b/Track", "/b/Track/samples/kick.wav", true},
        {bitwig, "/b/Track", "/b/Track/bounce/Bounce 1.wav", true},
        {bitwig, "/b/Track", "/b/Track/Track.wav", false},
        {bitwig, "/b/Track", "/b/Track/exports/Track.wav", false},
        {"org.zrythm.Zrythm", "/z/Proj", "/z/Proj/pool/Audio 1.wav", true},
        {"org.zrythm.Zrythm", "/z/Proj", "/z/Proj/backups/x.wav", true},
        {"org.zrythm.Zrythm", "/z/Proj", "/z/Proj/exports/mixdown.wav", false},
        {"org.zrythm.Zrythm", "/z/Proj", "/z/Proj/exports/stems/drums.wav", false},
        {live, "/a/Set Project", "/a/Set Project/Samples/Recorded/1-Audio 0001.wav", true},
        {live, "/a/Set Project", "/a/Set Project/Samples/Processed/Freeze/Freeze 1.wav", true},
        {live, "/a/Set Project", "/a/Set Project/Samples/Processed/Consolidate/c.wav", true},
        {live, "/a/Set Project", "/a/Set Project/Set.wav", false},
        {live, "/a/Set Project", "/a/Set Project/Samples/Processed/x.wav", false},
        {"com.presonus.studioone6", "/s/Song", "/s/Song/Media/Vocal(2).wav", true},
        {"com.presonus.studioone6", "/s/Song", "/s/Song/Mixdown/Song.wav", false},
        {"com.steinberg.cubase13", "/c/Project", "/c/Project/Audio/Audio 01_01.wav", true},
        {"com.steinberg.cubase13", "/c/Project", "/c/Project/Freeze/Track.wav", true},
        {"com.steinberg.cubase13", "/c/Project", "/c/Project/Edits/x.wav", true},
        {"com.steinberg.cubase13", "/c/Project", "/c/Project/Mixdown/Project.wav", false},
        {reaper, "/r/Song", "/r/Song/Song.wav", false},
        {reaper, "/r/Song", "/r/Song/Renders/Song.wav", false},
        // The session folder itself may have a DAW folder's name: only what lies below counts.
        {bitwig, "/home/u/Audio", "/home/u/Audio/mix.wav", false},
        {bitwig, "/home/u/Projects/samples", "/home/u/Projects/samples/mix.wav", false},
        // Trailing slashes on the session folder, and files outside the session.
        {bitwig, "/b/Track/", "/b/Track/samples/kick.wav", true},
        {bitwig, "/b/Track", "/b/Track Two/samples/kick.wav", false},
        {bitwig, "/b/Track", "/elsewhere/samples/kick.wav", false},
        {bitwig, "/", "/samples/kick.wav", true},
        {bitwig, "", "/samples/kick.wav", false},
        // A DAW without a layout of its own, or none known: no folder of any DAW is left out.
        {"io.lmms.LMMS", "/b/Track", "/b/Track/samples/kick.wav", false},
        {"org.example.Unknown", "/b/Track", "/b/Track/samples/kick.wav", false},
        {"", "/home/u/Sessions/Song", "/home/u/Sessions/Song/interchange/Song/audiofiles/Take1_1.wav", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BounceWatcher::liesInDawFolder(c.path, c.session, c.daw), c.excluded) << c.daw << ": " << c.path;
    }
}

// The same relative folder in sessions of different DAWs and in the always-watch folder,
// through the watcher's own filter: only the session's own DAW leaves its folders out.
TEST_F(BounceWatcherTest, TheSessionsOwnDawDecidesWhichFoldersAreLeftOut)
{
    const std::vector<std::string> folders{"Bounce",          "Samples", "Audio", "Media", "interchange/x/audiofiles",
                                           "Samples/Recorded"};
    struct Case {
        const char* daw; // "" with no session: the always-watch folder alone
        std::set<std::string> excluded;
    };
    const Case cases[] = {
        {"com.cockos.reaper", {}},
        {"com.bitwig.BitwigStudio", {"Bounce", "Samples"}},
        {"com.ableton.live", {"Samples/Recorded"}},
        {"org.ardour.Ardour", {"interchange/x/audiofiles"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const bool inSession = *c.daw != '\0';
        const auto root = inSession ? session : alwaysWatch;
        // (The session's path begins with the always-watch path's.)
        const auto watched = inSession ? std::nullopt : std::optional(alwaysWatch);
        settings.setAlwaysWatchPath(watched);
        watcher.stop();
        watcher.update(inSession ? std::optional(FileUrl::fromPath(session)) : std::nullopt, watched, c.daw);
        std::set<std::string> excluded;
        for (const auto& folder : folders) {
            const auto path = root + "/" + folder + "/render.wav";
            streams.deliver({path}, {createdFile});
            if (watcher.watchingPaths().count(path) == 0) {
                excluded.insert(folder);
            }
        }
        EXPECT_EQ(excluded, c.excluded) << (inSession ? c.daw : "the always-watch folder");
        // The shared table holds in every session.
        const auto take = root + "/Audio Files/take.wav";
        streams.deliver({take}, {createdFile});
        EXPECT_EQ(watcher.watchingPaths().count(take), inSession ? 0U : 1U) << c.daw;
    }
}

// A file that was taken for a bounce while the session belonged to one DAW is still offered
// when the same folder turns out to be a session of another DAW that keeps that folder for
// itself; new files there are then left out.
TEST_F(BounceWatcherTest, AFileWaitingWhenTheSessionsDawChangesIsStillOffered)
{
    watcher.update(FileUrl::fromPath(session), std::nullopt, "com.cockos.reaper");
    const auto render = write("Exports Session/Bounce/render.wav", 100);
    streams.deliver({render}, {createdFile});
    ASSERT_EQ(watcher.watchingPaths().count(render), 1U);

    watcher.update(FileUrl::fromPath(session), std::nullopt, "com.bitwig.BitwigStudio");
    EXPECT_EQ(watcher.watchingPaths().count(render), 1U);
    const auto later = write("Exports Session/Bounce/later.wav", 100);
    streams.deliver({later}, {createdFile});
    EXPECT_EQ(watcher.watchingPaths().count(later), 0U);

    watcher.update(FileUrl::fromPath(session), std::nullopt, "org.example.Unknown");
    streams.deliver({later}, {createdFile});
    EXPECT_EQ(watcher.watchingPaths().count(later), 1U);
    queue.advance(5);
    std::set<std::string> delivered;
    for (const auto& delivery : deliveries) {
        delivered.insert(delivery.path);
    }
    EXPECT_EQ(delivered, (std::set<std::string>{render, later}));
}

TEST_F(BounceWatcherTest, DawFoldersOfTheSessionAreFilteredUnlessUnderTheAlwaysWatchPath)
{
    const auto ardour = temp.str() + "/Ardour Song";
    const auto daw = "org.ardour.Ardour";
    watcher.update(FileUrl::fromPath(ardour), std::nullopt, daw);
    streams.deliver({ardour + "/interchange/Ardour Song/audiofiles/Take1.wav", ardour + "/export/Ardour Song.wav"},
                    {createdFile, createdFile});
    EXPECT_EQ(watcher.watchingPaths(), (std::set<std::string>{ardour + "/export/Ardour Song.wav"}));

    // Under the always-watch folder, as for the working subfolders of the table.
    settings.setAlwaysWatchPath(temp.str());
    watcher.update(FileUrl::fromPath(ardour), temp.str(), daw);
    streams.deliver({ardour + "/interchange/Ardour Song/audiofiles/Take2.wav"}, {createdFile});
    EXPECT_EQ(watcher.watchingPaths().count(ardour + "/interchange/Ardour Song/audiofiles/Take2.wav"), 1U);

    // In the always-watch tree outside the session, a folder named like a DAW's is an ordinary one.
    settings.setAlwaysWatchPath(std::string());
    watcher.update(FileUrl::fromPath(ardour), temp.str() + "/Exports", "com.bitwig.BitwigStudio");
    streams.deliver({temp.str() + "/Exports/samples/kick.wav"}, {createdFile});
    EXPECT_EQ(watcher.watchingPaths().count(temp.str() + "/Exports/samples/kick.wav"), 1U);
}

TEST_F(BounceWatcherTest, UpdateWatchesTheGivenPathsWithOneStream)
{
    watcher.update(std::nullopt, std::nullopt);
    watcher.update(std::nullopt, std::string());
    EXPECT_EQ(streams.createCalls(), 0);
    EXPECT_FALSE(watcher.isActive());
    EXPECT_FALSE(watcher.hasStream());

    watcher.update(FileUrl::fromPath(session), alwaysWatch);
    ASSERT_EQ(streams.count(), 1U);
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{session, alwaysWatch}));
    EXPECT_DOUBLE_EQ(streams.last().latency, 0.5);
    EXPECT_EQ(streams.last().flags, 0x13U);
    EXPECT_TRUE(streams.last().started);
    EXPECT_TRUE(watcher.isActive());
    EXPECT_TRUE(watcher.hasStream());
    EXPECT_DOUBLE_EQ(watcher.pollInterval(), 0.5);
    EXPECT_DOUBLE_EQ(watcher.stableFor(), 1.0);

    // Each update replaces the stream, even with the same folders; paths are used as given.
    watcher.update(std::nullopt, "relative/../path/");
    ASSERT_EQ(streams.count(), 2U);
    EXPECT_TRUE(streams.stream(0).stopped);
    EXPECT_TRUE(streams.stream(0).destroyed);
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{"relative/../path/"}));

    watcher.stop();
    EXPECT_FALSE(watcher.isActive());
    EXPECT_FALSE(watcher.hasStream());
    EXPECT_EQ(streams.runningCount(), 0U);
    watcher.stop(); // nothing left to stop
    EXPECT_EQ(streams.createCalls(), 2);
}

TEST_F(BounceWatcherTest, FailedStreamLeavesTheWatcherActiveWithoutStreamUntilTheNextUpdate)
{
    streams.failCreation(true);
    watcher.update(FileUrl::fromPath(session), std::nullopt);
    EXPECT_TRUE(watcher.isActive());
    EXPECT_FALSE(watcher.hasStream());

    streams.failCreation(false);
    watcher.update(FileUrl::fromPath(session), std::nullopt);
    EXPECT_EQ(streams.createCalls(), 2);
    EXPECT_TRUE(watcher.hasStream());
}

TEST_F(BounceWatcherTest, SameFolderTwiceIsWatchedTwiceAndEachFileWaitedOnOnce)
{
    watcher.update(FileUrl::fromPath(session), session);
    EXPECT_EQ(streams.last().paths, (std::vector<std::string>{session, session}));

    const auto file = write("Exports Session/take.wav", 100);
    streams.deliver({file, file}, {createdFile, createdFile});
    queue.advance(0.7);
    streams.deliver({file}, {modifiedFile}); // a second event while waiting starts no second wait
    queue.advance(5);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].path, file);
}

TEST_F(BounceWatcherTest, BatchesQueuedBeforeStopOrAnEmptyUpdateAreDropped)
{
    const auto file = write("Exports Session/take.wav", 100);
    watcher.update(FileUrl::fromPath(session), std::nullopt);
    watcher.stop();
    streams.deliverQueued(0, {file}, {createdFile});

    watcher.update(FileUrl::fromPath(session), std::nullopt);
    watcher.update(std::nullopt, std::nullopt);
    streams.deliverQueued(1, {file}, {createdFile});

    EXPECT_TRUE(watcher.watchingPaths().empty());
    queue.advance(5);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(BounceWatcherTest, EventListsAreWalkedToTheEndOfTheShorterOne)
{
    watchBoth();
    watcher.handleEvents({session + "/a.wav", session + "/b.wav"}, {createdFile});
    watcher.handleEvents({session + "/c.wav"}, {createdFile, createdFile});
    EXPECT_EQ(watcher.watchingPaths(), (std::set<std::string>{session + "/a.wav", session + "/c.wav"}));
}

TEST_F(BounceWatcherTest, CompleteFileIsDeliveredOnceAboutOneAndAHalfSecondsAfterItsEvent)
{
    watchBoth();
    const auto file = write("Exports Session/Bounced Files/Mix.wav", 4096);
    streams.deliver({file}, {createdFile});
    queue.advance(1.49);
    EXPECT_TRUE(deliveries.empty());
    queue.advance(0.01);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].path, file);
    EXPECT_EQ(deliveries[0].folderName, "Bounced Files");
    EXPECT_DOUBLE_EQ(deliveries[0].at, 1.5);
    EXPECT_TRUE(watcher.watchingPaths().empty());
    EXPECT_EQ(watcher.alertedFileSizes().at(file), 4096);

    queue.advance(10);
    EXPECT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(queue.pendingCount(), 0U);
}

// A destination may lie inside a watched folder, and a walk of the trees when the watcher
// restarts reports a copy that landed meanwhile as created: the app's own copies are known by
// the file itself, not by the event.
TEST_F(BounceWatcherTest, ACopyThisAppMadeIsNeverOfferedWhileItStaysAsItLanded)
{
    watchBoth();
    const auto source = write("Elsewhere.wav", 4096);
    const auto copy = session + "/Copy.wav";
    ASSERT_FALSE(cc::platform::copyFileAtomically(source, copy, cc::platform::CopyMode::createNew, std::nullopt,
                                                  cc::platform::FollowLinks::none, &ownCopies));
    streams.deliver({copy}, {createdFile | modifiedFile});
    queue.advance(10);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(watcher.watchingPaths().empty());

    // Someone else's change makes it a file like any other.
    append(copy, 10);
    streams.deliver({copy}, {modifiedFile});
    queue.advance(10);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].path, copy);
}

TEST_F(BounceWatcherTest, ACopyStillBeingWrittenIsWaitedOnUntilItLands)
{
    watchBoth();
    const auto file = write("Exports/Landing.wav", 4096);
    const auto version = cc::platform::fileVersion(file);
    ASSERT_TRUE(version);
    auto& own = ownCopies;
    own.writing(version->device, version->inode);
    streams.deliver({file}, {createdFile});
    queue.advance(10);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(watcher.watchingPaths().count(file), 1U);

    own.landed(*version);
    queue.advance(10);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(watcher.watchingPaths().empty());

    // A copy given up leaves the file to whoever wrote it.
    const auto other = write("Exports/Given up.wav", 2048);
    const auto otherVersion = cc::platform::fileVersion(other);
    ASSERT_TRUE(otherVersion);
    own.writing(otherVersion->device, otherVersion->inode);
    own.abandoned(otherVersion->device, otherVersion->inode);
    streams.deliver({other}, {createdFile});
    queue.advance(10);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].path, other);
}

// A root that turned into another user's link: what waited below it is not read through the
// link, the user is told which folder, and status says it is not read.
TEST_F(BounceWatcherTest, ARootTheStreamRefusesEndsItsWaitsAndIsToldOfOnce)
{
    cc::doubles::RecordingUserNotifications notifications;
    watcher.setUserNotifications(&notifications);
    watchBoth();
    const auto inSession = write("Exports Session/take3.wav", 4096);
    const auto inExports = write("Exports/Mix.wav", 4096);
    streams.deliver({inSession, inExports}, {createdFile, createdFile});
    streams.refuseRoot(session);

    ASSERT_EQ(notifications.requests().size(), 1U);
    EXPECT_EQ(notifications.requests()[0].title, "A watched folder is no longer read");
    EXPECT_NE(notifications.requests()[0].body.find(session), std::string::npos);
    queue.advance(10);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].path, inExports);

    // A copy that found its source changed does not bring it back.
    watcher.waitAgain(FileUrl::fromPath(inSession), 4096);
    EXPECT_TRUE(watcher.watchingPaths().empty());

    const auto folders = watcher.watchedFolders();
    ASSERT_EQ(folders.size(), 2U);
    EXPECT_EQ(folders[0].path, session);
    EXPECT_FALSE(folders[0].notReadBecause.empty());
    EXPECT_TRUE(folders[1].notReadBecause.empty());

    // The next session's stream meets the same link: not told again; once the folder is read
    // again, its next refusal is.
    watchBoth();
    streams.refuseRoot(session);
    EXPECT_EQ(notifications.requests().size(), 1U);
    watchBoth();
    streams.deliver({session + "/later.wav"}, {createdFile});
    streams.refuseRoot(session);
    EXPECT_EQ(notifications.requests().size(), 2U);
}

TEST_F(BounceWatcherTest, GrowingFileIsDeliveredOneAndAHalfToTwoSecondsAfterItsLastGrowth)
{
    watchBoth();
    const auto file = write("Exports Session/Mix.wav", 1);
    streams.deliver({file}, {createdFile});
    double lastGrowth = 0;
    // Grows at uneven moments for 10 s.
    for (double t = 0.3; t < 10.0; t += 0.35) {
        queue.advance(t - elapsed());
        append(file, 1000);
        lastGrowth = elapsed();
    }
    EXPECT_TRUE(deliveries.empty());
    queue.advance(1.49);
    EXPECT_TRUE(deliveries.empty());
    queue.advance(0.51);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_GE(deliveries[0].at - lastGrowth, 1.5);
    EXPECT_LE(deliveries[0].at - lastGrowth, 2.0);
    EXPECT_EQ(deliveries[0].folderName, "Exports Session");
    queue.advance(10);
    EXPECT_EQ(deliveries.size(), 1U);
}

TEST_F(BounceWatcherTest, FileIsDeliveredAgainOnlyAtANewSize)
{
    watchBoth();
    const auto file = write("Exports Session/Mix.wav", 100);
    streams.deliver({file}, {createdFile});
    queue.advance(3);
    ASSERT_EQ(deliveries.size(), 1U);

    streams.deliver({file}, {modifiedFile}); // touched, same size
    queue.advance(3);
    EXPECT_EQ(deliveries.size(), 1U);
    EXPECT_TRUE(watcher.watchingPaths().empty());

    append(file, 50);
    streams.deliver({file}, {modifiedFile});
    queue.advance(3);
    ASSERT_EQ(deliveries.size(), 2U);
    EXPECT_EQ(watcher.alertedFileSizes().at(file), 150);
}

TEST_F(BounceWatcherTest, UpdateAbandonsWaitsOutsideTheNewFoldersAndForgetsDeliveredSizes)
{
    watchBoth();
    const auto done = write("Exports Session/done.wav", 100);
    const auto waiting = write("Exports Session/waiting.wav", 100);
    streams.deliver({done}, {createdFile});
    queue.advance(1.5);
    ASSERT_EQ(deliveries.size(), 1U);
    streams.deliver({waiting}, {createdFile});
    queue.advance(1.0);

    // The session folder goes away: the always-watch folder alone is watched now.
    watcher.update(std::nullopt, alwaysWatch);
    EXPECT_TRUE(watcher.watchingPaths().empty());
    EXPECT_TRUE(watcher.alertedFileSizes().empty());
    queue.advance(5);
    EXPECT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(queue.pendingCount(), 0U);
    watcher.update(FileUrl::fromPath(session), alwaysWatch);

    // Delivered before the update, the same file at the same size is delivered again.
    streams.deliver({done}, {modifiedFile});
    queue.advance(2);
    ASSERT_EQ(deliveries.size(), 2U);
    EXPECT_EQ(deliveries[1].path, done);
}

TEST_F(BounceWatcherTest, AFileSettlingInsideTheNewFoldersIsStillDeliveredOnceAfterAnUpdate)
{
    // A DAW opening a session while a bounce is written into the always-watch folder.
    watcher.update(std::nullopt, alwaysWatch);
    const auto bounce = write("Exports/Mix.wav", 100);
    streams.deliver({bounce}, {createdFile});
    queue.advance(0.7);
    ASSERT_TRUE(deliveries.empty());

    watcher.update(FileUrl::fromPath(session), alwaysWatch);
    EXPECT_EQ(watcher.watchingPaths(), (std::set<std::string>{bounce}));
    streams.deliver({bounce}, {modifiedFile}); // the new stream reporting it again starts no second wait
    queue.advance(5);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].path, bounce);
}

TEST_F(BounceWatcherTest, StopEndsPendingWaits)
{
    watchBoth();
    const auto file = write("Exports Session/take.wav", 100);
    streams.deliver({file}, {createdFile});
    queue.advance(1.0);
    watcher.stop();
    EXPECT_TRUE(watcher.watchingPaths().empty());
    queue.advance(5);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST_F(BounceWatcherTest, FileRemovedDuringItsWaitIsNotDeliveredAndItsWaitEnds)
{
    watchBoth();
    const auto file = write("Exports Session/take.wav", 100);
    streams.deliver({file}, {createdFile});
    queue.advance(0.25);
    std::filesystem::remove(file);
    queue.advance(2.0);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(watcher.watchingPaths().empty());
    EXPECT_EQ(watcher.alertedFileSizes().count(file), 0U);
    EXPECT_EQ(queue.pendingCount(), 0U);
    EXPECT_TRUE(writers.asked().empty()) << "nothing to ask about a file that is gone";

    // Written again under the same name: a new file, delivered as usual.
    write("Exports Session/take.wav", 10);
    streams.deliver({file}, {createdFile});
    queue.advance(1.5);
    EXPECT_EQ(deliveries.size(), 1U);
}

// In a folder others can write to, a link under an audio name could lead the prompt to any
// file of the user's: a link is never a bounce, whether it was there from the start or was
// swapped in while the file was waited on.
TEST_F(BounceWatcherTest, ALinkUnderTheNameIsNeverDelivered)
{
    watchBoth();
    const auto privateFile = write("Private/taxes.txt", 100);
    for (const bool swappedIn : {false, true}) {
        SCOPED_TRACE(swappedIn ? "swapped in during the wait" : "a link from the start");
        deliveries.clear();
        const auto file = session + (swappedIn ? "/mix-v2.wav" : "/mix-v1.wav");
        if (swappedIn) {
            write("Exports Session/mix-v2.wav", 100);
        } else {
            std::filesystem::create_symlink(privateFile, file);
        }
        streams.deliver({file}, {createdFile});
        queue.advance(0.25);
        if (swappedIn) {
            std::filesystem::create_symlink(privateFile, session + "/.l");
            std::filesystem::rename(session + "/.l", file);
        }
        queue.advance(5.0);
        EXPECT_TRUE(deliveries.empty());
        EXPECT_EQ(watcher.watchingPaths().count(file), 0U);
    }
}

TEST_F(BounceWatcherTest, AnyChangeOfTheFileStartsTheStablePeriodAgain)
{
    // Same size throughout: rewritten in place (a newer modification time), or replaced by
    // another file under the same name.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes{
        {"rewritten in place",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << "zz";
             const auto later = std::filesystem::last_write_time(path) + std::chrono::seconds(1);
             std::filesystem::last_write_time(path, later);
         }},
        {"replaced",
         [](const std::string& path) {
             std::ofstream(path + ".new", std::ios::binary) << std::string(100, 'r');
             std::filesystem::rename(path + ".new", path);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        deliveries.clear();
        watchBoth();
        startedAt = clock.uptime().count();
        const auto file = write("Exports Session/take.wav", 100);
        streams.deliver({file}, {createdFile});
        queue.advance(1.0);
        change(file); // after the poll at 1.0 s; seen at 1.5 s, stable from 2.0 s
        queue.advance(1.99);
        EXPECT_TRUE(deliveries.empty());
        queue.advance(0.01);
        ASSERT_EQ(deliveries.size(), 1U);
        EXPECT_NEAR(deliveries[0].at, 3.0, 1e-9);
    }
}

TEST_F(BounceWatcherTest, FilesAreDeliveredInTheOrderTheyBecameStable)
{
    watchBoth();
    const auto slow = write("Exports Session/slow.wav", 10);
    const auto quick = write("Exports Session/quick.wav", 10);
    const auto empty = write("Exports Session/empty.wav", 0);
    streams.deliver({slow, quick}, {createdFile, createdFile});
    queue.advance(0.4);
    streams.deliver({empty}, {createdFile});
    queue.advance(0.4);
    append(slow, 10);
    queue.advance(5);
    ASSERT_EQ(deliveries.size(), 3U);
    EXPECT_EQ(deliveries[0].path, quick);
    EXPECT_EQ(deliveries[1].path, empty); // a file that stays empty is delivered too
    EXPECT_EQ(deliveries[2].path, slow);
    EXPECT_LT(deliveries[1].at, deliveries[2].at);
}

TEST_F(BounceWatcherTest, WaitIsMeasuredOnTheMonotonicClock)
{
    watchBoth();
    const auto file = write("Exports Session/take.wav", 100);
    streams.deliver({file}, {createdFile});
    queue.advance(0.75);
    clock.setDate(clock.now() - std::chrono::hours(1)); // the wall clock is set back
    queue.advance(0.75);
    EXPECT_EQ(deliveries.size(), 1U);
}

TEST_F(BounceWatcherTest, WithoutCallbackAStableFileIsRecordedButNotDelivered)
{
    watcher.onBounceDetected = nullptr;
    watchBoth();
    const auto file = write("Exports Session/take.wav", 7);
    streams.deliver({file}, {createdFile});
    queue.advance(2);
    EXPECT_TRUE(watcher.watchingPaths().empty());
    EXPECT_EQ(watcher.alertedFileSizes().at(file), 7);
}

// Writers

TEST_F(BounceWatcherTest, AFileAWriterHoldsIsDeliveredOnceTheWriterLetsGo)
{
    struct Case {
        const char* what;
        bool closeEvent; // the writer's close is reported
        double releasedAt; // seconds after the file was first seen
        double deliveredAt; // expected
    };
    const Case cases[] = {
        // At the close the wait starts afresh: measured at once, 1.5 s later delivered.
        {"close reported", true, 7.2, 8.7},
        // Without the close, the slow polls find it: asked at 1.5 s, 6.5 s, 11.5 s.
        {"close not reported", false, 7.2, 11.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        deliveries.clear();
        watchBoth();
        startedAt = clock.uptime().count();
        const auto file = write("Exports Session/Held " + std::string(c.what) + ".wav", 100);
        writers.hold(file);
        streams.deliver({file}, {createdFile});
        queue.advance(c.releasedAt);
        EXPECT_TRUE(deliveries.empty());
        EXPECT_EQ(queue.pendingCount(), 1U) << "one chain of polls";
        writers.release(file);
        if (c.closeEvent) {
            streams.deliver({file}, {closedFile});
        }
        queue.advance(c.deliveredAt - elapsed() - 0.01);
        EXPECT_TRUE(deliveries.empty());
        queue.advance(0.01);
        ASSERT_EQ(deliveries.size(), 1U);
        EXPECT_NEAR(deliveries[0].at, c.deliveredAt, 1e-9);
        queue.advance(30);
        EXPECT_EQ(deliveries.size(), 1U);
        EXPECT_EQ(queue.pendingCount(), 0U);
    }
}

TEST_F(BounceWatcherTest, WhileAWriterHoldsAnUnchangedFileItIsLookedAtEveryFiveSeconds)
{
    watchBoth();
    const auto file = write("Exports Session/Held.wav", 100);
    writers.hold(file);
    streams.deliver({file}, {createdFile});
    queue.advance(1.5);
    EXPECT_EQ(writers.asked().size(), 1U);
    const auto before = writers.asked().size();
    queue.advance(60);
    // Asked at 6.5, 11.5, ... 61.5 s: twelve more times, and no poll in between.
    EXPECT_EQ(writers.asked().size() - before, 12U);
    EXPECT_EQ(queue.pendingCount(), 1U);

    // It grows again: back to the 0.5 s polls, asked only once it is stable again.
    queue.advance(2.0); // the poll at 66.5 s is next
    append(file, 10);
    const auto asked = writers.asked().size();
    queue.advance(4.49); // seen changed at 66.5, stable from 67.0
    EXPECT_EQ(writers.asked().size(), asked);
    queue.advance(0.01); // asked at 68.0
    EXPECT_EQ(writers.asked().size(), asked + 1);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(BounceWatcherTest, AWriterThatHoldsAnUnchangedFileForTenMinutesDoesNotHoldItBack)
{
    watchBoth();
    const auto file = write("Exports Session/Log-like.wav", 100);
    writers.hold(file);
    streams.deliver({file}, {createdFile});
    queue.advance(600.4);
    EXPECT_TRUE(deliveries.empty());
    queue.advance(10);
    ASSERT_EQ(deliveries.size(), 1U);
    // Unchanged since 0.5 s; the first look after 600 s of that is at 601.5 s.
    EXPECT_DOUBLE_EQ(deliveries[0].at, 601.5);
    queue.advance(700);
    EXPECT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST_F(BounceWatcherTest, FilesGoneOrChangedWhileAWriterHoldsThem)
{
    watchBoth();
    const auto gone = write("Exports Session/gone.wav", 100);
    const auto replaced = write("Exports Session/replaced.wav", 100);
    writers.hold(gone);
    writers.hold(replaced);
    streams.deliver({gone, replaced}, {createdFile, createdFile});
    queue.advance(2);
    std::filesystem::remove(gone);
    std::filesystem::remove(replaced);
    write("Exports Session/replaced.wav", 100); // another file, same size
    writers.release(replaced);
    queue.advance(20);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].path, replaced);
    // Seen changed at 6.5 s, stable from 7.0 s, delivered at 8.0 s.
    EXPECT_DOUBLE_EQ(deliveries[0].at, 8.0);
    EXPECT_TRUE(watcher.watchingPaths().empty());
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST_F(BounceWatcherTest, ACloseForAFileNoWriterHoldsChangesNothing)
{
    watchBoth();
    const auto file = write("Exports Session/take.wav", 100);
    streams.deliver({file}, {createdFile});
    queue.advance(0.5);
    streams.deliver({file, file}, {closedFile, closedFile | ef::itemModified});
    queue.advance(0.99);
    EXPECT_TRUE(deliveries.empty());
    queue.advance(0.01);
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_DOUBLE_EQ(deliveries[0].at, 1.5);
    streams.deliver({file}, {closedFile}); // after delivery, a close alone starts no wait
    queue.advance(5);
    EXPECT_EQ(deliveries.size(), 1U);
    EXPECT_TRUE(watcher.watchingPaths().empty());
}

TEST_F(BounceWatcherTest, AWaitFromBeforeAnUpdateNeverRunsBesideTheNewOne)
{
    watchBoth();
    const auto file = write("Exports Session/take.wav", 100);
    streams.deliver({file}, {createdFile});
    queue.advance(0.7);
    watcher.update(FileUrl::fromPath(session), alwaysWatch);
    streams.deliver({file}, {createdFile});
    queue.advance(5);
    EXPECT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST_F(BounceWatcherTest, AFileThatChangedAfterItsDeliveryIsWaitedOnAgainOnce)
{
    struct Case {
        const char* what;
        std::function<void(cc::doubles::FakeEventStreams&, cc::doubles::ManualMainQueue&, const std::string&)>
            meanwhile;
        std::size_t deliveriesAfter;
    };
    const Case cases[] = {
        {"rewritten at the same size, no event",
         [](cc::doubles::FakeEventStreams&, cc::doubles::ManualMainQueue&, const std::string& path) {
             std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
         },
         2},
        {"appended, its event started a wait",
         [](cc::doubles::FakeEventStreams& events, cc::doubles::ManualMainQueue&, const std::string& path) {
             append(path, 10);
             events.deliver({path}, {modifiedFile});
         },
         2},
        {"appended and delivered again already",
         [](cc::doubles::FakeEventStreams& events, cc::doubles::ManualMainQueue& mainQueue, const std::string& path) {
             append(path, 10);
             events.deliver({path}, {modifiedFile});
             mainQueue.advance(3);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        deliveries.clear();
        watchBoth();
        const auto file = write("Exports Session/Mix.wav", 100);
        streams.deliver({file}, {createdFile});
        queue.advance(2);
        ASSERT_EQ(deliveries.size(), 1U);
        c.meanwhile(streams, queue, file);
        watcher.waitAgain(FileUrl::fromPath(file), 100);
        queue.advance(5);
        EXPECT_EQ(deliveries.size(), c.deliveriesAfter);
        EXPECT_TRUE(watcher.watchingPaths().empty());
    }

    // Not watching: nothing starts.
    watcher.stop();
    deliveries.clear();
    watcher.waitAgain(FileUrl::fromPath(session + "/Mix.wav"), 110);
    queue.advance(5);
    EXPECT_TRUE(deliveries.empty());
}

namespace {

// A WAV that ffmpeg wrote, whole or (`rendering`) as it stands part-way through its render:
// half of it, with the sizes in its header still the placeholders written first.
std::string ffmpegWave(bool rendering)
{
    auto bytes = cc::testsupport::readFile(std::filesystem::path(CC_SOURCE_DIR)
                                           / "tests/Platform/Portable/AudioHeaders/ffmpeg.wav");
    if (rendering) {
        bytes.resize(bytes.size() / 2);
        bytes.replace(4, 4, "\xff\xff\xff\xff");
        bytes.replace(bytes.find("data") + 4, 4, "\xff\xff\xff\xff");
    }
    return bytes;
}

} // namespace

TEST_F(BounceWatcherTest, AFileWhoseHeaderIsUnfinishedWaitsAsAHeldFileDoes)
{
    struct Case {
        const char* what;
        std::optional<double> finishedAt; // the renderer writes the rest and fills in the header
        bool closeEvent; // and its close is reported (a local writer)
        double deliveredAt; // expected
    };
    const Case cases[] = {
        // Looked at 1.5 s and 6.5 s; at 11.5 s it has changed: stable from 12.0, checked at 13.0.
        {"finished by a writer on another machine", 7.2, false, 13.0},
        {"finished by a writer here that closes it", 7.2, true, 8.7},
        // A broken exporter's file is offered after ten minutes unchanged, as a held one is.
        {"never finished", std::nullopt, false, 601.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        deliveries.clear();
        watchBoth();
        startedAt = clock.uptime().count();
        const auto file = temp.writeFile("Exports/Render " + std::string(c.what) + ".wav", ffmpegWave(true)).string();
        streams.deliver({file}, {createdFile});
        if (c.finishedAt) {
            queue.advance(*c.finishedAt);
            EXPECT_TRUE(deliveries.empty());
            temp.writeFile("Exports/Render " + std::string(c.what) + ".wav", ffmpegWave(false));
            if (c.closeEvent) {
                streams.deliver({file}, {closedFile});
            }
        }
        queue.advance(c.deliveredAt - elapsed() - 0.01);
        EXPECT_TRUE(deliveries.empty());
        queue.advance(0.01);
        ASSERT_EQ(deliveries.size(), 1U);
        EXPECT_NEAR(deliveries[0].at, c.deliveredAt, 1e-9);
        queue.advance(30);
        EXPECT_EQ(deliveries.size(), 1U);
        EXPECT_EQ(queue.pendingCount(), 0U);
    }
}

TEST(BounceWatcherLifetime, PollsQueuedByADestroyedWatcherDoNothing)
{
    cc::testsupport::TempDir temp;
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue queue{clock};
    cc::doubles::FakeEventStreams streams;
    cc::doubles::InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    int delivered = 0;
    {
        BounceWatcher watcher{{queue, clock, streams, BounceWatcher::settingsOf(settings)}};
        watcher.onBounceDetected = [&delivered](const FileUrl&, const std::string&) { ++delivered; };
        watcher.update(FileUrl::fromPath(temp.str()), std::nullopt);
        streams.deliver({temp.writeFile("take.wav", "abc").string()}, {createdFile});
        EXPECT_EQ(queue.pendingCount(), 1U);
    }
    EXPECT_TRUE(streams.last().destroyed);
    queue.advance(5);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(queue.pendingCount(), 0U);
}

} // namespace

// Files that finish in the same poll round reach the prompt together; a file that finishes
// while the others still change, or stay held by their writer, is not kept waiting for them.
TEST_F(BounceWatcherTest, FilesFinishingInTheSameRoundAreHandedOverTogether)
{
    struct Batch {
        std::vector<std::string> names;
        double at;
    };
    std::vector<Batch> batches;
    watcher.onBouncesDetected = [&](const std::vector<BounceWatcher::Bounce>& bounces) {
        Batch batch{{}, elapsed()};
        for (const auto& bounce : bounces) {
            batch.names.push_back(bounce.fileURL.lastPathComponent());
            EXPECT_EQ(bounce.folderName, "Exports Session");
        }
        batches.push_back(batch);
    };
    watchBoth();
    const auto path = [&](const std::string& name) { return session + "/" + name; };

    // Four stems written at once; the stream reports the first at once, the rest half a
    // second later, so their waits run a round apart.
    for (const std::string name : {"Kick.wav", "Snare.wav", "Bass.wav", "Vox.wav"}) {
        write("Exports Session/" + name, 100);
    }
    streams.deliver({path("Kick.wav")}, {createdFile});
    queue.advance(0.5);
    streams.deliver({path("Snare.wav"), path("Bass.wav"), path("Vox.wav")}, {createdFile, createdFile, createdFile});
    queue.advance(3.0);
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0].names, (std::vector<std::string>{"Kick.wav", "Snare.wav", "Bass.wav", "Vox.wav"}));
    EXPECT_NEAR(batches[0].at, 2.0, 0.01);
    EXPECT_TRUE(deliveries.empty()) << "the single-file hand-off is not used beside the batch";

    // One file finishes while the next is still being written: it goes alone, at once.
    batches.clear();
    const double start = elapsed();
    write("Exports Session/Mix.wav", 100);
    const auto growing = write("Exports Session/Long.wav", 100);
    streams.deliver({path("Mix.wav"), growing}, {createdFile, createdFile});
    for (int poll = 0; poll < 6; ++poll) {
        append(growing, 10);
        queue.advance(0.5);
    }
    queue.advance(3.0);
    ASSERT_EQ(batches.size(), 2U);
    EXPECT_EQ(batches[0].names, (std::vector<std::string>{"Mix.wav"}));
    EXPECT_NEAR(batches[0].at - start, 1.5, 0.01);
    EXPECT_EQ(batches[1].names, (std::vector<std::string>{"Long.wav"}));

    // A file its writer keeps open does not hold a finished one back.
    batches.clear();
    write("Exports Session/Held.wav", 100);
    write("Exports Session/Done.wav", 100);
    writers.hold(path("Held.wav"));
    streams.deliver({path("Held.wav"), path("Done.wav")}, {createdFile, createdFile});
    queue.advance(2.0);
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0].names, (std::vector<std::string>{"Done.wav"}));
    writers.release(path("Held.wav"));
    streams.deliver({path("Held.wav")}, {closedFile});
    queue.advance(2.0);
    ASSERT_EQ(batches.size(), 2U);
    EXPECT_EQ(batches[1].names, (std::vector<std::string>{"Held.wav"}));
}

TEST_F(BounceWatcherTest, AFinishedFileIsHeldBackBrieflyAndNeverLost)
{
    std::vector<std::vector<std::string>> batches;
    std::vector<double> times;
    watcher.onBouncesDetected = [&](const std::vector<BounceWatcher::Bounce>& bounces) {
        batches.emplace_back();
        for (const auto& bounce : bounces) {
            batches.back().push_back(bounce.fileURL.lastPathComponent());
        }
        times.push_back(elapsed());
    };
    watchBoth();

    // A new small file every 0.4 s keeps another file about to finish at every poll: the first
    // finished one still goes out within the limit.
    for (int i = 0; i < 12; ++i) {
        const auto file = write("Exports/Take" + std::to_string(i) + ".wav", 10);
        streams.deliver({file}, {createdFile});
        queue.advance(0.4);
    }
    queue.advance(5.0);
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches[0].front(), "Take0.wav");
    EXPECT_LE(times[0], 1.5 + 2.0 + 0.01);
    std::size_t handed = 0;
    for (const auto& batch : batches) {
        handed += batch.size();
    }
    EXPECT_EQ(handed, 12U) << "each file once";

    // Held back when the watched folders change: handed over all the same.
    batches.clear();
    write("Exports/A.wav", 10);
    write("Exports/B.wav", 10);
    streams.deliver({alwaysWatch + "/A.wav"}, {createdFile});
    queue.advance(0.5);
    streams.deliver({alwaysWatch + "/B.wav"}, {createdFile});
    queue.advance(1.0); // A finished, B about to
    ASSERT_TRUE(batches.empty());
    watcher.update(std::nullopt, alwaysWatch);
    queue.advance(0.0);
    queue.advance(3.0);
    std::vector<std::string> all;
    for (const auto& batch : batches) {
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(all, (std::vector<std::string>{"A.wav", "B.wav"}));
}
