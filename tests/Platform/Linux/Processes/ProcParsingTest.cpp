#include "Platform/Linux/Processes/ProcParsing.h"
#include "Platform/Linux/Processes/ProcWorkspace.h"

#include <gtest/gtest.h>

namespace {

using namespace cc::platform::linux_backend;
using namespace std::string_literals;

TEST(ProcParsing, Stat)
{
    const auto fields = [](const std::string& head, const std::string& start) {
        // 19 fields between state and starttime
        return head + " 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 " + start + " 1000 200";
    };
    struct Case {
        std::string text;
        std::optional<std::string> comm;
        char state;
        std::uint64_t startTime;
    };
    const Case cases[] = {
        {fields("4242 (reaper) S", "98765"), "reaper", 'S', 98765},
        {fields("17 (Web Content (x)) R", "5"), "Web Content (x)", 'R', 5},
        {fields("18 () ) Z", "6"), ") ", 'Z', 6},
        {"12 (short) S 1 2", std::nullopt, '?', 0},
        {"no name at all", std::nullopt, '?', 0},
        {fields("19 (bad) S", "12x"), std::nullopt, '?', 0},
    };
    for (const auto& c : cases) {
        const auto stat = parseProcStat(c.text);
        ASSERT_EQ(stat.has_value(), c.comm.has_value()) << c.text;
        if (stat) {
            EXPECT_EQ(stat->comm, *c.comm);
            EXPECT_EQ(stat->state, c.state);
            EXPECT_EQ(stat->startTime, c.startTime);
        }
    }
    EXPECT_TRUE(isGone({"x", 'Z', 1}));
    EXPECT_FALSE(isGone({"x", 'S', 1}));

    // Kernel threads by their flags (PF_KTHREAD, as kthreadd's stat shows them).
    const auto kthreadd = parseProcStat("2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 3 0 0");
    ASSERT_TRUE(kthreadd);
    EXPECT_TRUE(isKernelThread(*kthreadd));
    EXPECT_FALSE(isKernelThread(*parseProcStat(fields("4242 (reaper) S", "1"))));
    EXPECT_FALSE(parseProcStat("3 (x) S 0 0 0 0 -1 12y 0 0 0 0 0 0 0 0 20 0 1 0 3 0 0")) << "flags that are no number";

    // Where the command line lies (arg_start, field 48), when the stat goes that far.
    const auto full = parseProcStat("7 (sh) S 1 7 7 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 42 1 1 1 1 1 1 1 1 1 1 1 "
                                    "1 1 1 1 1 1 1 1 1 1 1 1 1 1 140731234 140735555 1 1 0");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->startTime, 42U);
    EXPECT_EQ(full->argumentsStart, 140731234U);
    EXPECT_EQ(parseProcStat(fields("4242 (reaper) S", "1"))->argumentsStart, 0U);
}

TEST(ProcParsing, ExecutableName)
{
    struct Case {
        const char* comm;
        std::string cmdline;
        const char* name;
    };
    const Case cases[] = {
        {"reaper", "/opt/REAPER/reaper\0-new\0"s, "reaper"},
        {"reaper", ""s, "reaper"},
        {"ProcWorkspaceIn", "/build/tests/ProcWorkspaceIntegrationTest\0"s, "ProcWorkspaceIntegrationTest"},
        {"ProcWorkspaceIn", "/build/other-program\0"s, "ProcWorkspaceIn"},
        {"exactly15chars_", "/bin/exactly15chars_\0"s, "exactly15chars_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(executableName(c.comm, c.cmdline), c.name) << c.comm;
    }
}

TEST(ProcParsing, FlatpakInfoAndEnvironment)
{
    EXPECT_EQ(flatpakApplicationId("[Application]\nname=org.example.Daw\nruntime=runtime/x\n\n[Instance]\nname=y\n"),
              "org.example.Daw");
    EXPECT_EQ(flatpakApplicationId("[Instance]\nname=org.example.Wrong\n"), std::nullopt);
    EXPECT_EQ(flatpakApplicationId("[Application]\nname=\n"), std::nullopt);

    const auto environ = "HOME=/home/u\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.x.App.desktop\0"
                         "GIO_LAUNCHED_DESKTOP_FILE_PID=321\0EMPTY=\0"s;
    EXPECT_EQ(environmentValue(environ, "HOME"), "/home/u");
    EXPECT_EQ(environmentValue(environ, "EMPTY"), "");
    EXPECT_EQ(environmentValue(environ, "HOM"), std::nullopt);
    EXPECT_EQ(launchingDesktopFile(environ, 321), "/usr/share/applications/org.x.App.desktop");
    EXPECT_EQ(launchingDesktopFile(environ, 322), std::nullopt) << "inherited by a child of the launched process";
    EXPECT_EQ(launchingDesktopFile("GIO_LAUNCHED_DESKTOP_FILE=/a.desktop\0"s, 1), std::nullopt);
}

TEST(ProcParsing, DesktopEntries)
{
    const auto text = "# comment\n[Desktop Entry]\nType=Application\nName=Sound\\sEditor\nName[de]=Klangeditor\n"
                      "Name[de_AT]=Klangbearbeiter\nExec=editor %F\n\n[Desktop Action New]\nName=New Window\n";
    struct Case {
        const char* locale;
        const char* name;
    };
    const Case cases[] = {
        {"", "Sound Editor"},           {"C.UTF-8", "Sound Editor"},
        {"de_DE.UTF-8", "Klangeditor"}, {"de_AT.UTF-8@euro", "Klangbearbeiter"},
        {"fr_FR", "Sound Editor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDesktopEntry(text, localeCandidates(c.locale)).name, c.name) << c.locale;
    }
    EXPECT_EQ(localeCandidates("sr_RS.UTF-8@latin"),
              (std::vector<std::string>{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}));
    EXPECT_EQ(parseDesktopEntry("[Desktop Action X]\nName=Action\n", {}).name, std::nullopt);
    EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nName=\n", {}).name, std::nullopt);

    EXPECT_EQ(desktopFileId("/usr/share/applications/org.x.App.desktop"), "org.x.App");
    EXPECT_EQ(desktopFileId("cockos-reaper.desktop"), "cockos-reaper");
    EXPECT_EQ(desktopFileId("/tmp/.desktop"), std::nullopt);
    EXPECT_EQ(desktopFileId("/tmp/readme.txt"), std::nullopt);
}

TEST(ProcParsing, KnownExecutables)
{
    ASSERT_NE(knownExecutable("reaper"), nullptr);
    EXPECT_EQ(knownExecutable("reaper")->bundleIdentifier, "com.cockos.reaper");
    EXPECT_EQ(knownExecutable("Reaper"), nullptr);
    EXPECT_EQ(knownExecutable("reaper-host"), nullptr);
}

TEST(ProcParsing, LinuxDawExecutables)
{
    struct Case {
        const char* executable;
        const char* bundle; // nullptr: none
    };
    const Case cases[] = {
        {"ArdourGUI", "org.ardour.Ardour"},
        {"ardour7", "org.ardour.Ardour"},
        {"ardour", "org.ardour.Ardour"},
        {"luasession", "org.ardour.Ardour"},
        {"ardour7-new_empty_session", nullptr},
        {"ardourx", nullptr},
        {"mixbus10", "com.harrisonaudio.Mixbus"},
        {"lmms", "io.lmms.LMMS"},
        {"qtractor", "org.rncbc.qtractor"},
        {"muse", "org.muse-sequencer.MusE"},
        {"museum", nullptr},
        {"bitwig-studio", "com.bitwig.BitwigStudio"},
        {"BitwigStudio", "com.bitwig.BitwigStudio"},
        {"Waveform13", "com.tracktion.Waveform"},
        {"Waveform", "com.tracktion.Waveform"},
        {"WaveformViewer", nullptr},
        {"renoise", "com.renoise.Renoise"},
        {"renoise-3.4.3", "com.renoise.Renoise"},
        {"zrythm", "org.zrythm.Zrythm"},
        {"hydrogen", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto* known = knownExecutable(c.executable);
        if (c.bundle == nullptr) {
            EXPECT_EQ(known, nullptr) << c.executable;
        } else {
            ASSERT_NE(known, nullptr) << c.executable;
            EXPECT_EQ(known->bundleIdentifier, c.bundle) << c.executable;
        }
    }
    EXPECT_EQ(flatpakBundleIdentifier("fm.reaper.Reaper"), "com.cockos.reaper");
    EXPECT_EQ(flatpakBundleIdentifier("org.ardour.Ardour"), "org.ardour.Ardour");
    EXPECT_EQ(flatpakBundleIdentifier("com.bitwig.BitwigStudio"), "com.bitwig.BitwigStudio");
}

TEST(ProcParsing, WineApplications)
{
    struct Case {
        std::string cmdline;
        const char* bundle; // nullptr: not a DAW under Wine
        const char* name;
    };
    const Case cases[] = {
        {"C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite.exe\0"s, "com.ableton.live",
         "Ableton Live 11 Suite"},
        {"C:\\Program Files\\PreSonus\\Studio One 6\\Studio One.exe\0"s, "com.presonus.studioone6", "Studio One"},
        {"C:\\Program Files\\PreSonus\\Studio One 5\\Studio One.exe\0-nosplash\0"s, "com.presonus.studioone5",
         "Studio One"},
        {"Z:\\opt\\Studio One.exe\0"s, "com.presonus.studioone", "Studio One"},
        {"C:\\Program Files\\Steinberg\\Cubase 12\\Cubase12.exe\0"s, "com.steinberg.cubase12", "Cubase12"},
        {"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe\0"s, "com.steinberg.cubase13", "Cubase13"},
        {"C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe\0"s, "com.image-line.flstudio", "FL64"},
        {"C:\\Program Files\\REAPER (x64)\\reaper.exe\0"s, "com.cockos.reaper", "reaper"},
        {"/usr/bin/wine\0C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe\0"s, "com.image-line.flstudio", "FL64"},
        {"/usr/lib/wine/wine64-preloader\0/home/u/.wine/drive_c/Cubase12.exe\0"s, "com.steinberg.cubase12", "Cubase12"},
        // Not DAWs, or a command line without the .exe.
        {"C:\\windows\\system32\\winedevice.exe\0"s, nullptr, nullptr},
        {"C:\\Program Files\\Ableton\\Ableton Live 11 Suite\0"s, nullptr, nullptr},
        {"/usr/bin/wine\0"s, nullptr, nullptr},
        {"/usr/bin/wine\0--version\0"s, nullptr, nullptr},
        {"C:\\x\\CubaseLE.exe\0"s, nullptr, nullptr},
        {".exe\0"s, nullptr, nullptr},
        {""s, nullptr, nullptr},
        {std::string(255, 'a') + ".exe\0"s, nullptr, nullptr},
        {"C:\\x\\Studio\nOne.exe\0"s, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto wine = wineApplication(c.cmdline);
        if (c.bundle == nullptr) {
            EXPECT_EQ(wine, std::nullopt) << c.cmdline;
        } else {
            ASSERT_TRUE(wine.has_value()) << c.cmdline;
            EXPECT_EQ(wine->bundleIdentifier, c.bundle) << c.cmdline;
            EXPECT_EQ(wine->name, c.name) << c.cmdline;
        }
    }
}

TEST(ProcParsing, BootTime)
{
    EXPECT_EQ(bootTime("cpu  1 2 3\nintr 5\nbtime 1766000000\nprocesses 9\n"), 1766000000);
    EXPECT_EQ(bootTime("cpu  1 2 3\n"), std::nullopt);
    EXPECT_EQ(bootTime("btime x\n"), std::nullopt);
}

TEST(ProcParsing, ComparingListings)
{
    const auto record = [](std::int32_t pid, std::uint64_t start, bool application) {
        ProcessRecord r;
        r.application.processIdentifier = pid;
        if (application) {
            r.application.bundleIdentifier = "com.cockos.reaper";
        }
        r.startTime = start;
        return r;
    };
    const std::set<ProcessKey> known{{10, 1}, {20, 2}, {30, 3}};
    const auto changes = compareListings(
        known,
        {record(10, 1, true), record(20, 9, true), record(40, 4, true), record(50, 5, false), record(30, 3, false)});
    EXPECT_EQ(changes.launched, (std::vector<ProcessKey>{{20, 9}, {40, 4}})) << "a reused pid is a new process";
    EXPECT_EQ(changes.terminated, (std::vector<ProcessKey>{{20, 2}, {30, 3}}));
    const auto none = compareListings(known, {record(10, 1, true), record(20, 2, true), record(30, 3, true)});
    EXPECT_TRUE(none.launched.empty());
    EXPECT_TRUE(none.terminated.empty());
    EXPECT_EQ(testing::PrintToString(ProcessKey{20, 9}), "ProcessKey{pid 20, started 9}");
}

} // namespace
