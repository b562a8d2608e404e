#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/SessionLookup.h"
#include "CorvenaConnect/SessionTracker.h"
#include "Support/ChildProcess.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Support/TempDir.h"
#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Platform/Linux/Processes/ProcWorkspace.h"
#include "Platform/Portable/ProcessRunner.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Platform/Portable/ThreadPool.h"
#include "Support/QtEventLoop.h"
#include "Support/SkipReport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using cc::platform::FileUrl;

// The tracker on the real main queue, utility queue and /proc list, following a stand-in
// REAPER that holds a session document open. (Whether the poll timer is gone at the end
// depends on other DAW-like processes of this user, so it is left to the unit tests.)
TEST(SessionDetection, FollowsAReaperStandIn)
{
    const cc::testsupport::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    const auto document = dir.writeFile(root / "Projects" / "Night Drive" / "Night Drive.rpp", "<REAPER_PROJECT>");
    const auto executable = cc::testsupport::reaperStandIn(root);

    cc::platform::linux_backend::QtMainQueue mainQueue;
    cc::platform::linux_backend::ProcWorkspace workspace;
    std::vector<std::optional<FileUrl>> announced;
    {
        cc::platform::ThreadPool utilityQueue(2);
        cc::SessionTracker tracker(mainQueue, utilityQueue, workspace);
        tracker.addObserver([&](const std::optional<FileUrl>& folder) { announced.push_back(folder); });
        tracker.start();

        auto reaper = std::make_unique<cc::testsupport::ChildProcess>(
            cc::testsupport::holdingFilesOpen({document.string()}, executable));
        const auto expected = FileUrl::fromPath((root / "Projects" / "Night Drive").string());
        ASSERT_TRUE(cc::testsupport::waitUntil([&] { return tracker.currentSessionFolder() == expected; },
                                               std::chrono::seconds(10)));
        EXPECT_TRUE(tracker.hasPollTimer());

        reaper.reset();
        ASSERT_TRUE(cc::testsupport::waitUntil([&] { return !tracker.currentSessionFolder().has_value(); },
                                               std::chrono::seconds(10)));
        EXPECT_EQ(announced, (std::vector<std::optional<FileUrl>>{expected, std::nullopt}));
        tracker.stop();
    }
}

} // namespace

namespace {

using cc::platform::RunningApplication;
using cc::platform::linux_backend::ProcApplicationList;

// How the user's /proc lists `pid`, when it does.
std::optional<RunningApplication> listed(pid_t pid)
{
    ProcApplicationList list;
    for (auto& record : list.scan()) {
        if (record.application.processIdentifier == pid) {
            return std::move(record.application);
        }
    }
    return std::nullopt;
}

// A stand-in started as `executable` with `argv0` as its first argument, sitting in
// `workingDirectory` and holding `paths` open on descriptors 3, 4, ...
cc::testsupport::ChildProcess standIn(const std::string& executable, const std::string& argv0,
                                      const std::string& workingDirectory, const std::vector<std::string>& paths)
{
    // bash -c 'cd "$1" && exec 3<"$2" ...; exec -a "$N" "$0" 600' EXECUTABLE DIR PATH... ARGV0
    std::string script = "cd \"$1\" || exit 1; exec";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        script += " " + std::to_string(i + 3) + "<\"${" + std::to_string(i + 2) + "}\"";
    }
    script += "; exec -a \"${" + std::to_string(paths.size() + 2) + "}\" \"$0\" 600";
    std::vector<std::string> arguments{"-c", script, executable, workingDirectory};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    arguments.push_back(argv0);
    return cc::testsupport::ChildProcess("/bin/bash", arguments);
}

// Waits until the stand-in runs as itself (after the shell's exec).
bool waitUntilRunningAs(const cc::testsupport::ChildProcess& child, const std::string& executable)
{
    const auto comm = std::filesystem::path(executable).filename().string().substr(0, 15);
    return cc::testsupport::waitUntil([&] {
        const std::string process = "/proc/" + std::to_string(child.pid());
        std::ifstream file(process + "/comm");
        std::string line;
        std::getline(file, line);
        // The exec has set the new name before it has laid out the new command line: until
        // then the process's command line reads empty.
        std::ifstream commandLine(process + "/cmdline");
        return line == comm && commandLine.peek() != std::ifstream::traits_type::eof();
    });
}

std::optional<FileUrl> lookUp(const RunningApplication& application)
{
    return cc::SessionLookup::findOpenSessionFolder(
        cc::SessionTracker::dawProcesses({application}, cc::SessionTracker::defaultDawBundleIDs()));
}

// Stand-ins named as each DAW, holding what that DAW holds open (or sitting where it sits),
// found through the real /proc and the real lsof.
TEST(SessionDetection, StandInsOfEachDaw)
{
    struct Case {
        const char* daw;
        std::string executable;
        std::string argv0; // "" for the executable's path
        std::vector<std::string> files;
        std::vector<std::string> held;
        std::string workingDirectory; // "" for the temporary folder
        std::optional<std::string> bundle;
        const char* folder; // nullptr: absent
    };
    const Case cases[] = {
        {"Bitwig Studio",
         "BitwigStudio",
         "",
         {"Track/Track.bwproject", "Track/recordings/Audio 1.wav"},
         {"Track/recordings/Audio 1.wav"},
         "",
         "com.bitwig.BitwigStudio",
         "Track"},
        {"Qtractor",
         "qtractor",
         "",
         {"Q/Q.qtr", "Q/loop.wav_1f2e.peak", "src/loop.wav"},
         {"src/loop.wav", "Q/loop.wav_1f2e.peak"},
         "",
         "org.rncbc.qtractor",
         "Q"},
        {"MusE", "muse", "", {"MusE Proj/MusE Proj.med"}, {}, "MusE Proj", "org.muse-sequencer.MusE", "MusE Proj"},
        {"Zrythm",
         "zrythm",
         "",
         {"Z/project.zpj", "Z/pool/Audio 1.wav"},
         {"Z/pool/Audio 1.wav"},
         "",
         "org.zrythm.Zrythm",
         "Z"},
        {"Tracktion Waveform",
         "Waveform13",
         "",
         {"W/Song.tracktionedit"},
         {"W/Song.tracktionedit"},
         "",
         "com.tracktion.Waveform",
         "W"},
        {"Renoise", "renoise", "", {"R/Tune.xrns"}, {"R/Tune.xrns"}, "", "com.renoise.Renoise", "R"},
        {"Ableton Live under Wine",
         "Ableton Live 11 Suite.exe",
         "C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite.exe",
         {"Set Project/Set.als"},
         {"Set Project/Set.als"},
         "",
         "com.ableton.live",
         "Set Project"},
        {"FL Studio under Wine",
         "FL64.exe",
         "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe",
         {"Beat/Beat.flp"},
         {"Beat/Beat.flp"},
         "",
         "com.image-line.flstudio",
         "Beat"},
        {"Cubase 13 under Wine",
         "Cubase13.exe",
         "C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe",
         {"Project/Project.cpr", "Project/Audio/Audio 01_01.wav"},
         {"Project/Audio/Audio 01_01.wav"},
         "",
         "com.steinberg.cubase13",
         "Project"},
        {"a Wine command line without .exe",
         "Ableton Live 11 Suite",
         "C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite",
         {"Set Project/Set.als"},
         {"Set Project/Set.als"},
         "",
         std::nullopt,
         nullptr},
        {"Hydrogen, which holds nothing", "hydrogen", "", {"H/Song.h2song"}, {}, "H", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        const cc::testsupport::TempDir dir;
        const auto root = std::filesystem::canonical(dir.path());
        for (const auto& file : c.files) {
            dir.writeFile(root / file, "data");
        }
        std::vector<std::string> held;
        for (const auto& file : c.held) {
            held.push_back((root / file).string());
        }
        const auto executable = cc::testsupport::dawStandIn(root, c.executable);
        const auto child =
            standIn(executable, c.argv0.empty() ? executable : c.argv0, (root / c.workingDirectory).string(), held);
        ASSERT_TRUE(waitUntilRunningAs(child, executable)) << c.daw;
        for (std::size_t i = 0; i < held.size(); ++i) {
            ASSERT_TRUE(child.waitUntilOpen(static_cast<int>(i) + 3, held[i])) << c.daw;
        }
        const auto application = listed(child.pid());
        ASSERT_TRUE(application.has_value()) << c.daw;
        EXPECT_EQ(application->bundleIdentifier, c.bundle) << c.daw;
        const auto expected = c.folder ? std::optional(FileUrl::fromPath((root / c.folder).string())) : std::nullopt;
        EXPECT_EQ(lookUp(*application), expected) << c.daw;
    }
}

// A REAPER and an Ardour with sessions open at once: the session the tracker reports and the
// layout of the DAW whose process gave it decide what is left out (Ardour's folders are
// ordinary ones in a REAPER session); once that DAW quits, the other's session and layout
// take over.
TEST(SessionDetection, WithTwoDawsTheReportedSessionsLayoutApplies)
{
    const cc::testsupport::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    const auto reaperDocument = dir.writeFile(root / "Rea" / "Rea.rpp", "<REAPER_PROJECT>");
    dir.writeFile(root / "Ard" / "Ard.ardour", "<Session/>");
    const auto ardourSource = dir.writeFile(root / "Ard" / "interchange" / "Ard" / "audiofiles" / "Take1.wav", "RIFF");
    const auto reaperExecutable = cc::testsupport::reaperStandIn(root);
    const auto ardourExecutable = cc::testsupport::dawStandIn(root, "ArdourGUI");
    struct Daw {
        std::unique_ptr<cc::testsupport::ChildProcess> process;
        std::string session;
        std::set<std::string> leftOut; // of the folders below
    };
    std::map<std::string, Daw> daws;
    daws["com.cockos.reaper"] = {std::make_unique<cc::testsupport::ChildProcess>(
                                     cc::testsupport::holdingFilesOpen({reaperDocument.string()}, reaperExecutable)),
                                 (root / "Rea").string(),
                                 {}};
    daws["org.ardour.Ardour"] = {std::make_unique<cc::testsupport::ChildProcess>(
                                     cc::testsupport::holdingFilesOpen({ardourSource.string()}, ardourExecutable)),
                                 (root / "Ard").string(),
                                 {"peaks", "interchange/x/audiofiles"}};
    ASSERT_TRUE(waitUntilRunningAs(*daws["com.cockos.reaper"].process, reaperExecutable));
    ASSERT_TRUE(waitUntilRunningAs(*daws["org.ardour.Ardour"].process, ardourExecutable));

    cc::platform::linux_backend::QtMainQueue mainQueue;
    cc::platform::linux_backend::ProcWorkspace workspace;
    cc::platform::SystemClock clock;
    cc::doubles::FakeEventStreams streams;
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    cc::BounceWatcher watcher({mainQueue, clock, streams, cc::BounceWatcher::settingsOf(settings)});
    // What the watcher leaves out of the folders a DAW may render into, below `session`.
    const auto leftOut = [&](const std::string& session) {
        std::set<std::string> out;
        for (const std::string folder : {"Bounce", "peaks", "Samples", "interchange/x/audiofiles"}) {
            const auto path = session + "/" + folder + "/render.wav";
            streams.deliver({path}, {cc::platform::eventflags::itemIsFile | cc::platform::eventflags::itemCreated});
            if (watcher.watchingPaths().count(path) == 0) {
                out.insert(folder);
            }
        }
        return out;
    };
    {
        cc::platform::ThreadPool utilityQueue(2);
        cc::SessionTracker tracker(mainQueue, utilityQueue, workspace);
        tracker.addObserver([&](const std::optional<FileUrl>& folder) {
            watcher.update(folder, std::nullopt, tracker.currentSessionDaw());
        });
        tracker.start();

        std::set<std::string> reported;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(cc::testsupport::waitUntil(
                [&] {
                    return tracker.currentSessionFolder().has_value() && daws.count(tracker.currentSessionDaw()) != 0
                        && reported.count(tracker.currentSessionDaw()) == 0;
                },
                std::chrono::seconds(20)))
                << "round " << round;
            const auto daw = tracker.currentSessionDaw();
            reported.insert(daw);
            EXPECT_EQ(tracker.currentSessionFolder(), FileUrl::fromPath(daws[daw].session)) << daw;
            EXPECT_EQ(leftOut(daws[daw].session), daws[daw].leftOut) << daw;
            daws[daw].process.reset(); // it quits: the other DAW's session is reported next
        }
        tracker.stop();
    }
}

// The app may run without a UTF-8 locale (a minimal session, a systemd unit): names in any
// script, and names lsof escapes in every locale, still lead to the session.
TEST(SessionDetection, SessionPathsWithAnyBytesWhateverTheLocale)
{
    const char* before = std::getenv("LC_ALL");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("LC_ALL", "C", 1);
    for (const std::string folder : {"M\xc3\xbcller Sess", "Tab\tand\\back", "New\nLine", "caret^A", "ctl\x01^A"}) {
        const cc::testsupport::TempDir dir;
        const auto root = std::filesystem::canonical(dir.path());
        const auto document = dir.writeFile(root / folder / "Song.rpp", "<REAPER_PROJECT>");
        const auto reaper =
            cc::testsupport::holdingFilesOpen({document.string()}, cc::testsupport::reaperStandIn(root));
        ASSERT_TRUE(reaper.waitUntilOpen(3, document.string()));
        const auto found = cc::SessionLookup::findOpenSessionFolder({{reaper.pid(), "REAPER"}});
        EXPECT_EQ(found ? found->path() : "(none)", (root / folder).string());
    }
    if (saved) {
        ::setenv("LC_ALL", saved->c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str())) {
            saved_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The executable NAME as the search path finds it.
std::optional<std::filesystem::path> installedProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto end = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / name;
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(end + 1);
    }
}

// The real Ardour session engine (luasession, Ardour without its GUI) with a real session
// open: it holds nothing of the session open, so its recent-sessions file tells.
TEST(SessionDetection, RealArdourSession)
{
    // Debian 12 has Ardour 7, Debian 13 Ardour 8: the tools and the config folder carry the number.
    std::string ardour;
    for (const auto* version : {"8", "7"}) {
        if (installedProgram(std::string("ardour") + version + "-lua")
            && installedProgram(std::string("ardour") + version + "-new_empty_session")) {
            ardour = std::string("ardour") + version;
            break;
        }
    }
    if (ardour.empty()) {
        CC_SKIP_WITHOUT_REAL_PROGRAM("Ardour 7 or 8 (ardourN-lua, ardourN-new_empty_session) is not installed");
    }
    const cc::testsupport::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    const ScopedEnvironment home("HOME", root.string());
    const ScopedEnvironment config("XDG_CONFIG_HOME", (root / "config").string());
    const auto session = root / "Sessions" / "M\xc3\xbcller Song";
    ASSERT_TRUE(cc::platform::runProcessCapturingOutput(*installedProgram(ardour + "-new_empty_session"),
                                                        {session.string(), "M\xc3\xbcller Song"},
                                                        std::chrono::seconds(120)));
    ASSERT_TRUE(std::filesystem::exists(session / "M\xc3\xbcller Song.ardour"));
    // Creating a session writes the recent file too; that alone must not count.
    std::filesystem::last_write_time(root / "config" / ardour / "recent",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

    const auto script = dir.writeFile(root / "load.lua",
                                      "AudioEngine:set_backend(\"None (Dummy)\", \"\", \"\")\n"
                                      "load_session(\""
                                          + session.string()
                                          + "\", \"M\xc3\xbcller Song\")\n"
                                            "while true do ARDOUR.LuaAPI.usleep(200000) end\n");
    cc::testsupport::ChildProcess engine(installedProgram(ardour + "-lua")->string(), {script.string()});
    std::optional<RunningApplication> application;
    ASSERT_TRUE(cc::testsupport::waitUntil(
        [&] {
            for (auto& record : ProcApplicationList().scan()) {
                if (record.application.bundleIdentifier == "org.ardour.Ardour") {
                    application = record.application;
                }
            }
            return application.has_value();
        },
        std::chrono::seconds(30)));
    const auto expected = FileUrl::fromPath(session.string());
    EXPECT_TRUE(cc::testsupport::waitUntil([&] { return lookUp(*application) == expected; }, std::chrono::seconds(60)))
        << "the loaded session is named by the recent file";
    engine.kill();
}

// The state letter of a process's stat; absent once it is reaped.
std::optional<char> readProcStatState(pid_t pid)
{
    const auto stat = cc::platform::linux_backend::readProcStat(pid);
    return stat ? std::optional(stat->state) : std::nullopt;
}

// The real MusE (Debian's 4.1), on JACK's dummy backend and without a display. Measured here:
// with a project given on its command line it changes its working directory to the project's
// folder within a few seconds, and holds no file of the project open; that is what tells.
TEST(SessionDetection, RealMusEProject)
{
    const auto museProgram = installedProgram("muse");
    const auto jackdProgram = installedProgram("jackd");
    // In jackd2 on Debian 12, in jack-example-tools from 13 on.
    const auto jackWait = installedProgram("jack_wait");
    if (!museProgram || !jackdProgram || !jackWait) {
        CC_SKIP_WITHOUT_REAL_PROGRAM("MusE, jackd or jack_wait is not installed");
    }
    const cc::testsupport::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    const ScopedEnvironment home("HOME", root.string());
    const ScopedEnvironment config("XDG_CONFIG_HOME", (root / "config").string());
    const ScopedEnvironment reservation("JACK_NO_AUDIO_RESERVATION", "1");
    const auto server = "cc-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const ScopedEnvironment jackServer("JACK_DEFAULT_SERVER", server);
    const auto project =
        dir.writeFile(root / "MusE Songs" / "Night Drive" / "Night Drive.med",
                      "<?xml version=\"1.0\"?>\n<muse version=\"4.0\">\n  <song>\n  </song>\n</muse>\n");

    cc::testsupport::ChildProcess jackd(jackdProgram->string(), {"-n", server, "-d", "dummy", "-r", "48000"});
    ASSERT_TRUE(cc::platform::runProcessCapturingOutput(jackWait->string(), {"-s", server, "-w", "-t", "20"},
                                                        std::chrono::seconds(30)));
    // No plug-in scans: only the project matters here.
    cc::testsupport::ChildProcess muse(museProgram->string(),
                                       {"-j", "-J", "-p", "-S", "-N", "-I", "-2", project.string()});
    ASSERT_TRUE(waitUntilRunningAs(muse, "muse"));
    // On a loaded machine the first look may come while it is still starting (its command line
    // not yet readable): a later scan identifies it.
    std::optional<RunningApplication> application;
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return (application = listed(muse.pid())).has_value(); },
                                           std::chrono::seconds(10)))
        << "MusE is not listed; its state: " << readProcStatState(muse.pid()).value_or('-');
    EXPECT_EQ(application->bundleIdentifier, "org.muse-sequencer.MusE");
    EXPECT_TRUE(cc::testsupport::waitUntil(
        [&] { return lookUp(*application) == FileUrl::fromPath(project.parent_path().string()); },
        std::chrono::seconds(60)))
        << "MusE's working directory names the project";
    muse.kill();
    // JACK removes its shared-memory files when it ends in order; whatever is left goes too.
    ::kill(jackd.pid(), SIGTERM);
    cc::testsupport::waitUntil(
        [&] { return !readProcStatState(jackd.pid()).has_value() || *readProcStatState(jackd.pid()) == 'Z'; },
        std::chrono::seconds(5));
    jackd.kill();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        if (entry.path().filename().string().find(server) != std::string::npos) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

// The real LMMS writes the project it opens into its recent-files list (here through a
// headless render); a running LMMS whose list was rewritten after it started has that
// project open.
TEST(SessionDetection, RealLmmsRecentProject)
{
    if (!std::filesystem::exists("/usr/bin/lmms")) {
        CC_SKIP_WITHOUT_REAL_PROGRAM("LMMS is not installed");
    }
    const cc::testsupport::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    const ScopedEnvironment home("HOME", root.string());
    const auto project = dir.writeFile(root / "lmms" / "Beat & Bass" / "Beat.mmp",
                                       "<?xml version=\"1.0\"?>\n<!DOCTYPE lmms-project>\n"
                                       "<lmms-project version=\"1.0\" type=\"song\"><head bpm=\"140\"/><song/>"
                                       "</lmms-project>\n");
    const auto lmms = cc::testsupport::holdingFilesOpen({}, cc::testsupport::dawStandIn(root, "lmms"));
    ASSERT_TRUE(waitUntilRunningAs(lmms, "lmms"));
    const auto application = listed(lmms.pid());
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->bundleIdentifier, "io.lmms.LMMS");
    EXPECT_EQ(lookUp(*application), std::nullopt) << "no recent file yet";

    // LMMS refuses to run as root without --allowroot.
    std::vector<std::string> arguments{"--render", project.string()};
    if (::getuid() == 0) {
        arguments.insert(arguments.begin(), "--allowroot");
    }
    (void)cc::platform::runProcessCapturingOutput("/usr/bin/lmms", arguments, std::chrono::seconds(60));
    ASSERT_TRUE(std::filesystem::exists(root / ".lmmsrc.xml"));
    EXPECT_EQ(lookUp(*application), FileUrl::fromPath((root / "lmms" / "Beat & Bass").string()));
}

} // namespace
