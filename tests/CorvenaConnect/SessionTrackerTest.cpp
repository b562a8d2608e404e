#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SessionTrackerObservable.h"
#include "Doubles/FakeWorkspace.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Doubles/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using cc::DawProcess;
using cc::SessionTracker;
using cc::SessionTrackerObservable;
using cc::platform::ActivationPolicy;
using cc::platform::FileUrl;
using cc::platform::RunningApplication;
using cc::platform::WorkspaceNotification;
using Folder = std::optional<FileUrl>;

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(SessionTrackerListing, FolderFromOpenFiles)
{
    const cc::doubles::TempDir dir;
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    const auto document = [&](const std::string& relative, std::chrono::seconds age) {
        const auto path = dir.writeFile(relative, "session");
        std::filesystem::last_write_time(path, base - age);
    };
    document("Old Session/Song.ptx", std::chrono::seconds(600));
    document("New Session/Song.ptx", std::chrono::seconds(0));
    document("Same A/a.ptx", std::chrono::seconds(60));
    document("Same B/b.ptx", std::chrono::seconds(60));
    document("Upper/Session.PTX", std::chrono::seconds(60));
    document("Live Set/Set.als", std::chrono::seconds(60));

    struct Case {
        const char* name;
        std::string listing; // "{T}" stands for the temporary folder
        const char* folder;  // nullptr: absent
    };
    const Case cases[] = {
        {"wave cache among process and descriptor lines",
         "p4242\nfcwd\nn/Users/u\nftxt\nn/Applications/Pro Tools.app/Contents/MacOS/Pro Tools\nf12\n"
         "n/Users/u/Session A/WaveCache.wfm\n",
         "/Users/u/Session A"},
        {"wave cache beats a project bundle printed earlier",
         "n/Users/u/Music/Song.logicx/Alternatives/000/ProjectData\nn/Volumes/PT/Mix/WaveCache.wfm\n",
         "/Volumes/PT/Mix"},
        {"wave cache name must end the path", "n/Users/u/S/WaveCache.wfm.bak\n", nullptr},
        {"project bundle beats an audio folder printed earlier",
         "n/Users/u/Other/Audio Files/take.wav\nn/Users/u/Music/Song.logicx/Alternatives/000/ProjectData\n",
         "/Users/u/Music"},
        {"bundle suffix no component ends with is skipped",
         "n/Users/u/a.logicxbackup/file\nn/Volumes/Drive/Session/Audio Files/kick.wav\n", "/Volumes/Drive/Session"},
        {"bundle suffix alone", "n/Users/u/a.logicxbackup/file\n", nullptr},
        {"audio folder only as a whole component",
         "n/Volumes/My Audio Files/x.wav\nn/Volumes/Drive/Session/Audio Files/kick.wav\n", "/Volumes/Drive/Session"},
        {"audio folder name inside a longer component", "n/Volumes/My Audio Files/x.wav\n", nullptr},
        {"audio folder right below the root", "n/Audio Files/take.wav\n", "/"},
        {"audio folder beats a session document", "n{T}/New Session/Song.ptx\nn/S/Audio Files/a.wav\n", "/S"},
        {"newest session document, newer printed last",
         "n{T}/Old Session/Song.ptx\nn{T}/New Session/Song.ptx\n", "{T}/New Session"},
        {"newest session document, newer printed first",
         "n{T}/New Session/Song.ptx\nn{T}/Old Session/Song.ptx\n", "{T}/New Session"},
        {"equal dates: first printed", "n{T}/Same B/b.ptx\nn{T}/Same A/a.ptx\n", "{T}/Same B"},
        {"upper-case extension", "n/tmp/x.wav\nn{T}/Upper/Session.PTX\n", "{T}/Upper"},
        {"other DAW's document", "n{T}/Live Set/Set.als\n", "{T}/Live Set"},
        {"unreadable date ranks oldest", "n{T}/Gone/Lost.rpp\nn{T}/Old Session/Song.ptx\n", "{T}/Old Session"},
        {"unreadable date still counts", "n{T}/Gone/Lost.rpp\n", "{T}/Gone"},
        {"extension not in the list", "n{T}/Old Session/Song.ptx.wav\nn/x/mix.rpp-bak\n", nullptr},
        {"a line holding only n/", "n/\n", nullptr},
        {"no usable line", "p12\nf3\nnpipe:[9911]\nnsocket:[1234]\nn[eventpoll]\n", nullptr},
        {"empty output", "", nullptr},
        {"names that are not absolute", "nSession/WaveCache.wfm\n n/S/WaveCache.wfm\nfn/S/WaveCache.wfm\n", nullptr},
        {"last line without a line feed", "p1\nn/S/WaveCache.wfm", "/S"},
        {"not UTF-8", "n/Users/u/Session A/WaveCache.wfm\nn/Users/u/\xff\xfe.wav\n", nullptr},
        {"UTF-8 names", "n/Users/u/Sessi\xc3\xb6n \xe2\x86\x92 B/WaveCache.wfm\n", "/Users/u/Sessi\xc3\xb6n \xe2\x86\x92 B"},
    };
    for (const auto& c : cases) {
        const auto listing = replaced(c.listing, "{T}", dir.str());
        const auto folder = SessionTracker::sessionFolderFromListing(listing, SessionTracker::sessionDocumentExtensions());
        if (c.folder == nullptr) {
            EXPECT_EQ(folder, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(folder, FileUrl::fromPath(replaced(c.folder, "{T}", dir.str()))) << c.name;
        }
    }
}

TEST(SessionTrackerListing, UsesTheGivenExtensions)
{
    const auto listing = "n/S/Song.rpp\nn/T/Song.custom\n";
    EXPECT_EQ(SessionTracker::sessionFolderFromListing(listing, {"custom"}), FileUrl::fromPath("/T"));
    EXPECT_EQ(SessionTracker::sessionFolderFromListing(listing, {}), std::nullopt);
}

// The DAWs whose open files do not name the session: each one's own signal, tried only for
// that DAW, with the files it really leaves on disk.
TEST(SessionTrackerDawSignals, EachDawsOwnSignal)
{
    const cc::doubles::TempDir dir;
    const auto t = std::filesystem::canonical(dir.path()).string();
    dir.writeFile("Ardour Song/Ardour Song.ardour", "<Session/>");
    dir.writeFile("Ardour Song/interchange/Ardour Song/audiofiles/Take1.wav", "RIFF");
    dir.writeFile("No Document/interchange/x/audiofiles/Take1.wav", "RIFF");
    dir.writeFile("Track/Track.bwproject", "bw");
    dir.writeFile("Track/recordings/Audio 1.wav", "RIFF");
    dir.writeFile("Q/Q.qtr", "<session/>");
    dir.writeFile("Q/loop.wav_1f2e.peak", "peak");
    dir.writeFile("Z/project.zpj", "z");
    dir.writeFile("Z/pool/Audio 1.wav", "RIFF");
    dir.writeFile("MusE Proj/MusE Proj.med", "<muse/>");
    dir.writeFile("L/Beat.mmpz", "lmms");
    dir.writeFile("home/.lmmsrc.xml", "<lmms><recentfiles><file path=\"" + t + "/L/Beat.mmpz\"/></recentfiles></lmms>");
    dir.writeFile("config/ardour7/recent", "Recent\n" + t + "/Ardour Song\n");
    const SessionTracker::UserFolders folders{t + "/home", t + "/config"};
    const auto now = std::chrono::system_clock::now();
    const auto earlier = now - std::chrono::minutes(5);
    const auto later = now + std::chrono::minutes(5);

    struct Case {
        const char* name;
        std::string bundle;
        std::string listing; // "{T}" stands for the temporary folder
        std::optional<std::chrono::system_clock::time_point> launched;
        const char* folder; // nullptr: absent
    };
    const Case cases[] = {
        {"Ardour's source audio", "org.ardour.Ardour",
         "p1\nfcwd\nn/home/u\nf20\nn{T}/Ardour Song/interchange/Ardour Song/audiofiles/Take1.wav\n", std::nullopt,
         "{T}/Ardour Song"},
        {"audio in an Ardour layout without its document", "org.ardour.Ardour",
         "n{T}/No Document/interchange/x/audiofiles/Take1.wav\n", std::nullopt, nullptr},
        {"Ardour's layout is not Bitwig's", "com.bitwig.BitwigStudio",
         "n{T}/Ardour Song/interchange/Ardour Song/audiofiles/Take1.wav\n", std::nullopt, nullptr},
        {"Bitwig's folder is not Ardour's", "org.ardour.Ardour", "n{T}/Ardour Song/bounce/Take1.wav\n", std::nullopt,
         nullptr},
        {"Bitwig's recordings", "com.bitwig.BitwigStudio", "n{T}/Track/recordings/Audio 1.wav\n", std::nullopt,
         "{T}/Track"},
        {"Qtractor's peak file beside the session", "org.rncbc.qtractor",
         "n/srv/samples/loop.wav\nn{T}/Q/loop.wav_1f2e.peak\n", std::nullopt, "{T}/Q"},
        {"Zrythm's pool", "org.zrythm.Zrythm", "n{T}/Z/pool/Audio 1.wav\n", std::nullopt, "{T}/Z"},
        {"MusE in its project folder", "org.muse-sequencer.MusE", "p1\nn{T}/MusE Proj\nn/\nn/usr/bin/muse\n",
         std::nullopt, "{T}/MusE Proj"},
        {"only MusE's working directory counts", "io.lmms.LMMS", "p1\nn{T}/MusE Proj\n", std::nullopt, nullptr},
        {"LMMS's recent file, rewritten after the start", "io.lmms.LMMS", "p1\nn/home/u\n", earlier, "{T}/L"},
        {"LMMS's recent file from an earlier run", "io.lmms.LMMS", "p1\nn/home/u\n", later, nullptr},
        {"LMMS without a launch date", "io.lmms.LMMS", "p1\nn/home/u\n", std::nullopt, nullptr},
        {"Ardour's recent file (an empty session)", "org.ardour.Ardour", "p1\nn/home/u\n", earlier,
         "{T}/Ardour Song"},
        {"Ardour's recent file from an earlier run", "org.ardour.Ardour", "p1\nn/home/u\n", later, nullptr},
        {"a DAW without a layout", "com.avid.ProTools", "n{T}/Track/recordings/Audio 1.wav\n", earlier, nullptr},
        {"no identifier", "", "n{T}/Q/loop.wav_1f2e.peak\n", earlier, nullptr},
        {"output that is not UTF-8", "org.rncbc.qtractor", "n{T}/Q/loop.wav_1f2e.peak\nn/x\xff\n", std::nullopt,
         nullptr},
        // lsof prints nothing for a process that ended during the lookup: its recent file,
        // rewritten after it started, no longer tells.
        {"LMMS that ended during the lookup", "io.lmms.LMMS", "", earlier, nullptr},
        {"a listing that names no process", "org.rncbc.qtractor", "f3\nn{T}/Q/loop.wav_1f2e.peak\n", std::nullopt,
         nullptr},
    };
    for (const auto& c : cases) {
        const DawProcess process{1, "", c.bundle, c.launched};
        const auto expected = c.folder ? Folder(FileUrl::fromPath(replaced(c.folder, "{T}", t))) : std::nullopt;
        // lsof's listing of a running process begins with its "p" line.
        const auto listing = c.listing.starts_with('n') ? "p1\n" + c.listing : c.listing;
        EXPECT_EQ(SessionTracker::sessionFolderFromDawSignals(replaced(listing, "{T}", t), process, folders), expected)
            << c.name;
    }
}

// Paths with another name on the host: a Flatpak DAW holds its session through the
// document store's names.
TEST(SessionTrackerListing, PathsAreReadByTheirHostNames)
{
    struct StoreNames : cc::platform::HostPaths {
        std::optional<std::string> hostPath(const std::string& path) const override
        {
            const std::string store = "/run/user/1000/doc/4f2a9c1b/Song";
            if (path.starts_with(store)) {
                return "/home/u/Music/Song" + path.substr(store.size());
            }
            return std::nullopt;
        }
    } names;
    const auto listing = "p7\nn/run/user/1000/doc/4f2a9c1b/Song/Audio Files/take.wav\nn/usr/lib/x.so\n";
    EXPECT_EQ(SessionTracker::sessionFolderFromListing(listing, {}, &names), FileUrl::fromPath("/home/u/Music/Song"));
    EXPECT_EQ(SessionTracker::sessionFolderFromListing(listing, {}),
              FileUrl::fromPath("/run/user/1000/doc/4f2a9c1b/Song"))
        << "without the store, as lsof names it";
}

RunningApplication app(std::optional<std::string> bundleID, std::optional<std::string> name,
                       ActivationPolicy policy = ActivationPolicy::regular, std::int32_t pid = 100)
{
    return {std::move(bundleID), std::move(name), policy, pid};
}

TEST(SessionTrackerRules, LookupListKeepsOrderAndNames)
{
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue(clock);
    cc::doubles::ManualWorkQueue workQueue;
    cc::doubles::FakeWorkspace workspace;
    const SessionTracker tracker(mainQueue, workQueue, workspace);
    const auto processes = SessionTracker::dawProcesses(
        {app("com.cockos.reaper", std::nullopt, ActivationPolicy::regular, 30),
         app("org.example.mail", "Mail", ActivationPolicy::regular, 10),
         app("com.apple.logic10", "Logic Pro", ActivationPolicy::regular, 20)},
        tracker.dawBundleIDs());
    EXPECT_EQ(processes,
              (std::vector<DawProcess>{{30, "", "com.cockos.reaper"}, {20, "Logic Pro", "com.apple.logic10"}}));
}

class SessionTrackerTest : public testing::Test {
protected:
    SessionTracker::Lookup lookup()
    {
        return [this](const std::vector<DawProcess>& processes) -> std::optional<cc::OpenSession> {
            lookups.push_back(processes);
            for (const auto& process : processes) {
                if (const auto it = folders.find(process.pid); it != folders.end()) {
                    return cc::OpenSession(it->second, process.bundleIdentifier);
                }
            }
            return std::nullopt;
        };
    }
    // Runs every waiting lookup, then the main-queue work they hand back.
    void settle()
    {
        workQueue.runAll();
        mainQueue.runUntilIdle();
    }
    SessionTracker::Observer recordInto(std::vector<Folder>& calls, const SessionTracker& observed)
    {
        return [&calls, &observed](const Folder& folder) {
            EXPECT_EQ(observed.currentSessionFolder(), folder) << "the new value is in place before observers run";
            calls.push_back(folder);
        };
    }

    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue mainQueue{clock};
    cc::doubles::ManualWorkQueue workQueue;
    cc::doubles::FakeWorkspace workspace;
    std::map<std::int32_t, FileUrl> folders;
    std::vector<std::vector<DawProcess>> lookups;
    SessionTracker tracker{mainQueue, workQueue, workspace, lookup()};

    const RunningApplication reaper = app("com.cockos.reaper", "REAPER", ActivationPolicy::regular, 501);
    const FileUrl songA = FileUrl::fromPath("/home/u/Songs/A");
    const FileUrl songB = FileUrl::fromPath("/home/u/Songs/B");
};

TEST_F(SessionTrackerTest, CandidateAndTimerRules)
{
    struct Case {
        RunningApplication application;
        bool candidate;
        bool keepsTimer;
    };
    const Case cases[] = {
        {app("com.avid.ProTools", "Pro Tools"), true, true},
        {app("com.avid.ProTools.2023", "Pro Tools"), true, true},
        {app("com.cockos.reaper", std::nullopt), true, true},
        {app("com.presonus.studioone6.beta", "Studio One"), true, true},
        {app("com.avid.ProTools", "Pro Tools", ActivationPolicy::accessory), false, true},
        {app("com.avid.ProTools", "Pro Tools", ActivationPolicy::prohibited), false, true},
        {app(std::nullopt, "Pro Tools"), false, false},
        {app(std::nullopt, std::nullopt), false, false},
        {app("com.avid.protools", "Editor"), false, false},
        {app("xcom.cockos.reaper", "reaper"), false, false},
        {app("com.presonus.studioone", "Studio One"), false, false},
        {app("com.steinberg.cubase11", "Cubase 11"), false, false},
        {app("com.steinberg.cubase13", "Cubase 13"), true, true},
        {app("org.ardour.Ardour", "Ardour"), true, true},
        {app("io.lmms.LMMS", "LMMS"), true, true},
        {app("com.bitwig.BitwigStudio", "Bitwig Studio", ActivationPolicy::prohibited), false, true},
        {app("org.ardour", "Ardour"), false, false},
        {app("org.example.analyzer", "Logic Analyzer"), true, false},
        {app("org.example.suite", "AVID PRO TOOLS First"), true, false},
        {app("org.example.tools", "Pro  Tools"), false, false},
        {app("org.example.analyzer", "Logic Analyzer", ActivationPolicy::accessory), false, false},
        {app("org.example.editor", std::nullopt), false, false},
    };
    const std::vector<std::string> desktopTable{"com.avid.ProTools",       "com.apple.logic10",
                                                "com.ableton.live",        "com.presonus.studioone5",
                                                "com.presonus.studioone6", "com.steinberg.cubase12",
                                                "com.cockos.reaper"};
    ASSERT_GT(tracker.dawBundleIDs().size(), desktopTable.size());
    EXPECT_EQ(std::vector<std::string>(tracker.dawBundleIDs().begin(),
                                       tracker.dawBundleIDs().begin() + static_cast<long>(desktopTable.size())),
              desktopTable)
        << "the desktop table comes first, in its order";
    const auto& ids = tracker.dawBundleIDs();
    for (const auto& c : cases) {
        const auto label = c.application.bundleIdentifier.value_or("(none)") + " / "
            + c.application.localizedName.value_or("(none)");
        EXPECT_EQ(SessionTracker::isDawCandidate(c.application, ids), c.candidate) << label;
        EXPECT_EQ(SessionTracker::keepsPollTimerAlive(c.application, ids), c.keepsTimer) << label;
    }
}

TEST_F(SessionTrackerTest, NoDawAtStart)
{
    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));
    workspace.applications = {app("org.example.mail", "Mail")};
    tracker.start();
    settle();

    EXPECT_EQ(tracker.currentSessionFolder(), std::nullopt);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(tracker.hasPollTimer());
    EXPECT_TRUE(mainQueue.activeTimerIntervals().empty());
    EXPECT_EQ(lookups, (std::vector<std::vector<DawProcess>>{{}}));
    EXPECT_EQ(workspace.observerCount(WorkspaceNotification::didLaunchApplication), 1U);
    EXPECT_EQ(workspace.observerCount(WorkspaceNotification::didTerminateApplication), 1U);
    EXPECT_EQ(workspace.observerCount(WorkspaceNotification::didActivateApplication), 1U);
}

TEST_F(SessionTrackerTest, PollTimerFollowsTableDaws)
{
    tracker.start();
    settle();
    ASSERT_FALSE(tracker.hasPollTimer());

    folders[reaper.processIdentifier] = songA;
    workspace.applications = {reaper};
    workspace.post(WorkspaceNotification::didLaunchApplication);
    EXPECT_TRUE(tracker.hasPollTimer());
    EXPECT_EQ(mainQueue.activeTimerIntervals(), std::vector<double>{30.0});
    settle();
    EXPECT_EQ(tracker.currentSessionFolder(), songA);

    // Every refresh replaces the timer: the next poll comes 30 s after the latest one.
    mainQueue.advance(20);
    workspace.post(WorkspaceNotification::didActivateApplication);
    workQueue.runAll();
    const auto before = lookups.size();
    mainQueue.advance(29.5);
    EXPECT_EQ(workQueue.pendingCount(), 0U);
    mainQueue.advance(1);
    EXPECT_EQ(workQueue.pendingCount(), 1U) << "the poll ran a refresh";
    settle();
    EXPECT_EQ(lookups.size(), before + 1);
    EXPECT_EQ(mainQueue.activeTimerIntervals(), std::vector<double>{30.0});

    workspace.applications = {};
    workspace.post(WorkspaceNotification::didTerminateApplication);
    settle();
    EXPECT_FALSE(tracker.hasPollTimer());
    EXPECT_TRUE(mainQueue.activeTimerIntervals().empty());
    EXPECT_EQ(tracker.currentSessionFolder(), std::nullopt);
    mainQueue.advance(120);
    EXPECT_EQ(workQueue.pendingCount(), 0U) << "no polling without a DAW";
}

TEST_F(SessionTrackerTest, NameMatchesAreLookedUpButDoNotPoll)
{
    const auto logicLike = app("org.example.logic-suite", "Logic Suite", ActivationPolicy::regular, 77);
    const auto background = app("com.avid.ProTools.helper", "Pro Tools Helper", ActivationPolicy::prohibited, 78);
    workspace.applications = {logicLike};
    tracker.start();
    EXPECT_FALSE(tracker.hasPollTimer());
    workspace.applications = {background, logicLike};
    workspace.post(WorkspaceNotification::didActivateApplication);
    EXPECT_TRUE(tracker.hasPollTimer());
    settle();
    const DawProcess logicProcess{77, "Logic Suite", "org.example.logic-suite"};
    EXPECT_EQ(lookups, (std::vector<std::vector<DawProcess>>{{logicProcess}, {logicProcess}}));
}

TEST_F(SessionTrackerTest, AnnouncesEachChangeOncePerObserver)
{
    std::vector<Folder> first;
    std::vector<Folder> second;
    tracker.addObserver(recordInto(first, tracker));
    tracker.addObserver(recordInto(second, tracker));
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    settle();
    tracker.forceRefresh();
    tracker.forceRefresh();
    settle();

    folders.clear();
    tracker.forceRefresh();
    settle();
    tracker.forceRefresh();
    settle();

    folders[reaper.processIdentifier] = songA;
    tracker.forceRefresh();
    settle();

    const std::vector<Folder> expected{songA, std::nullopt, songA};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

// The session's DAW is the DAW of the process whose files gave the folder; the same folder
// found through another DAW is a change of its own.
TEST_F(SessionTrackerTest, TheSessionsDawIsThatOfTheProcessThatGaveIt)
{
    const auto ardour = app("org.ardour.Ardour", "Ardour", ActivationPolicy::regular, 600);
    std::vector<std::pair<Folder, std::string>> calls;
    tracker.addObserver([&](const Folder& folder) { calls.emplace_back(folder, tracker.currentSessionDaw()); });
    workspace.applications = {reaper, ardour};
    folders[ardour.processIdentifier] = songB;
    tracker.start();
    settle();
    folders[reaper.processIdentifier] = songA; // asked first
    tracker.forceRefresh();
    settle();
    folders.erase(reaper.processIdentifier);
    folders[ardour.processIdentifier] = songA;
    tracker.forceRefresh();
    settle();
    tracker.forceRefresh();
    settle();
    folders.clear();
    tracker.forceRefresh();
    settle();

    const std::vector<std::pair<Folder, std::string>> expected{{songB, "org.ardour.Ardour"},
                                                               {songA, "com.cockos.reaper"},
                                                               {songA, "org.ardour.Ardour"},
                                                               {std::nullopt, ""}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(tracker.currentSessionDaw(), "");
}

TEST_F(SessionTrackerTest, LastLookupToFinishDecides)
{
    const auto other = app("com.ableton.live", "Live", ActivationPolicy::regular, 600);
    folders[reaper.processIdentifier] = songA;
    folders[other.processIdentifier] = songB;
    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));

    workspace.applications = {reaper};
    tracker.forceRefresh();
    workspace.applications = {other};
    tracker.forceRefresh();
    ASSERT_EQ(workQueue.pendingCount(), 2U);

    workQueue.runJob(1); // the later refresh finishes first
    mainQueue.runUntilIdle();
    EXPECT_EQ(tracker.currentSessionFolder(), songB);
    workQueue.runJob(0);
    mainQueue.runUntilIdle();
    EXPECT_EQ(tracker.currentSessionFolder(), songA);
    EXPECT_EQ(calls, (std::vector<Folder>{songB, songA}));
}

TEST_F(SessionTrackerTest, LateObserversHearOnlyLaterChanges)
{
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    settle();

    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));
    tracker.forceRefresh();
    settle();
    EXPECT_TRUE(calls.empty());

    folders[reaper.processIdentifier] = songB;
    tracker.forceRefresh();
    settle();
    EXPECT_EQ(calls, std::vector<Folder>{songB});
}

TEST_F(SessionTrackerTest, StopEndsPollingButLetsLookupsInFlightFinish)
{
    std::vector<Folder> calls;
    tracker.addObserver(recordInto(calls, tracker));
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    ASSERT_TRUE(tracker.hasPollTimer());

    tracker.stop();
    EXPECT_FALSE(tracker.hasPollTimer());
    EXPECT_EQ(workspace.observerCount(), 0U);
    settle();
    EXPECT_EQ(tracker.currentSessionFolder(), songA);
    EXPECT_EQ(calls, std::vector<Folder>{songA});

    const auto lookupsSoFar = lookups.size();
    workspace.post(WorkspaceNotification::didLaunchApplication);
    mainQueue.advance(300);
    EXPECT_EQ(workQueue.pendingCount(), 0U);
    EXPECT_EQ(lookups.size(), lookupsSoFar);
}

TEST_F(SessionTrackerTest, LookupOfAGoneTrackerDoesNothing)
{
    std::vector<std::vector<DawProcess>> calls;
    workspace.applications = {reaper};
    {
        SessionTracker shortLived(mainQueue, workQueue, workspace, [&calls](const auto& processes) {
            calls.push_back(processes);
            return Folder(FileUrl::fromPath("/x"));
        });
        shortLived.start();
        EXPECT_EQ(workspace.observerCount(), 3U);
    }
    EXPECT_EQ(workspace.observerCount(), 0U);
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SessionTrackerTest, ObservableMirrorsOneTurnLate)
{
    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    tracker.start();
    settle();
    const auto lookupsBefore = lookups.size();

    SessionTrackerObservable observable(tracker, mainQueue);
    EXPECT_EQ(observable.currentSessionFolder(), songA) << "copied at construction";
    EXPECT_EQ(workQueue.pendingCount(), 1U) << "construction forces a refresh";

    std::vector<Folder> seenByView;
    observable.addObserver([&] { seenByView.push_back(observable.currentSessionFolder()); });
    std::vector<Folder> mirrorWhenTrackerAnnounced;
    tracker.addObserver([&](const Folder&) { mirrorWhenTrackerAnnounced.push_back(observable.currentSessionFolder()); });

    folders[reaper.processIdentifier] = songB;
    settle();
    EXPECT_EQ(lookups.size(), lookupsBefore + 1);
    EXPECT_EQ(mirrorWhenTrackerAnnounced, std::vector<Folder>{songA}) << "still the old value in the same turn";
    EXPECT_EQ(observable.currentSessionFolder(), songB);

    folders.clear();
    tracker.forceRefresh();
    settle();
    EXPECT_EQ(observable.currentSessionFolder(), std::nullopt);
    EXPECT_EQ(seenByView, (std::vector<Folder>{songB, std::nullopt}));
}

TEST_F(SessionTrackerTest, ObservableStartsAbsentWhenTrackerHasNothing)
{
    std::optional<SessionTrackerObservable> observable;
    observable.emplace(tracker, mainQueue);
    EXPECT_EQ(observable->currentSessionFolder(), std::nullopt);

    workspace.applications = {reaper};
    folders[reaper.processIdentifier] = songA;
    settle(); // the forced refresh already saw nothing; this lookup finds nothing new
    EXPECT_EQ(observable->currentSessionFolder(), std::nullopt);
    tracker.forceRefresh();
    settle();
    EXPECT_EQ(observable->currentSessionFolder(), songA);

    // A bridge that is gone ignores an announcement still on its way to it.
    tracker.addObserver([&](const Folder&) { observable.reset(); });
    folders[reaper.processIdentifier] = songB;
    tracker.forceRefresh();
    settle();
    EXPECT_FALSE(observable.has_value());
    EXPECT_EQ(tracker.currentSessionFolder(), songB);
}

} // namespace
