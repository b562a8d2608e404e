// A running DAW with a session open makes the built app watch that session's folder; when the
// DAW quits, the folder is no longer watched. For a DAW other than REAPER, natively and under
// Wine, a bounce exported into the session folder is prompted and copied; a take the DAW
// records into its own folder is not.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <gtest/gtest.h>

using namespace cc::e2e;
using cc::testsupport::readFile;
using cc::testsupport::waitUntil;

namespace {

constexpr const char* title = "Corvena Connect";

// One destination folder, "Masters", in the settings; its path.
std::filesystem::path withMastersFolder(HeadlessDesktop& desktop)
{
    const auto masters = desktop.home().makeDir("Dropbox/Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}});
    return masters;
}

struct DawCase {
    const char* daw;
    std::string executable; // the stand-in's file name
    std::string argv0; // "" for its path (Wine puts the Windows path of the .exe here)
    std::vector<std::string> files; // relative to the home folder; the first is held open
    std::string take; // what the DAW records into its own folder
    std::string bounce; // what the user exports into the session folder
};

void runScenario(const DawCase& c)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto masters = withMastersFolder(desktop);
    for (const auto& file : c.files) {
        desktop.home().writeFile(file, "data");
    }
    const auto held = (desktop.home().path() / c.files.front()).string();
    const auto executable = cc::testsupport::dawStandIn(desktop.home().path(), c.executable);
    // bash -c 'exec 3<"$1"; exec -a "$2" "$0" 600' EXECUTABLE FILE ARGV0
    cc::testsupport::ChildProcess daw(
        "/bin/bash",
        {"-c", "exec 3<\"$1\"; exec -a \"$2\" \"$0\" 600", executable, held, c.argv0.empty() ? executable : c.argv0});
    ASSERT_TRUE(daw.waitUntilOpen(3, held)) << c.daw;

    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntilWatching(*app, std::filesystem::path(held).parent_path(), 30s))
        << c.daw << ": the session folder was never watched";

    // The take comes first: were it not filtered out, it would be the first prompt.
    const auto take = desktop.home().writeFile(c.take, std::string(4096, 't'));
    const auto bounce = desktop.home().writeFile(c.bounce, std::string(4096, 'b'));
    const auto prompt = desktop.waitForWindow(title, 15s);
    ASSERT_TRUE(prompt) << c.daw << ": the exported bounce was not prompted";
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
    const auto copy = masters / bounce.filename();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(copy) && readFile(copy) == readFile(bounce); }, 15s))
        << c.daw;
    EXPECT_FALSE(desktop.waitForWindow(title, 4s)) << c.daw << ": the take was prompted";
    EXPECT_FALSE(std::filesystem::exists(masters / take.filename())) << c.daw;

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

} // namespace

TEST(SessionWatch, TheOpenSessionsFolderIsWatchedWhileTheDawRuns)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();

    const auto masters = withMastersFolder(desktop);
    const auto document = desktop.home().writeFile("Projects/Song A/Song A.rpp", "<REAPER_PROJECT\n>\n");
    desktop.home().makeDir("Projects/Song A/Renders");

    // The stand-in DAW: an executable named `reaper` holding the session document open.
    auto daw =
        cc::testsupport::holdingFilesOpen({document.string()}, cc::testsupport::reaperStandIn(desktop.home().path()));
    ASSERT_NE(daw.pid(), 0);
    ASSERT_TRUE(daw.waitUntilOpen(3, document.string()));

    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntilWatching(*app, document.parent_path(), 30s)) << "the session folder was never watched";

    const auto bounce = desktop.home().writeFile("Projects/Song A/Renders/Song A mix.wav", std::string(4096, 'x'));
    const auto prompt = desktop.waitForWindow(title, 15s);
    ASSERT_TRUE(prompt) << "a bounce in the session's subfolder was not prompted";
    ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
    const auto copy = masters / "Song A mix.wav";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(copy) && readFile(copy) == readFile(bounce); }, 15s));

    // The DAW quits: watching stops, and a new file there is not prompted.
    daw.kill();
    ASSERT_TRUE(waitUntil([&] { return !inotifyWatchOn(*app, document.parent_path()); }, 30s))
        << "still watching after the DAW quit";
    desktop.home().writeFile("Projects/Song A/Renders/Late.wav", std::string(4096, 'y'));
    EXPECT_FALSE(desktop.waitForWindow(title, 4s)) << "prompted for a file after the DAW quit";

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

// REAPER keeps no folders of its own: renders into folders that other DAWs keep for
// themselves (Bitwig's Bounce and Samples, Cubase's Audio) are bounces like any other, one
// prompt and one copy each; a take directly in an "Audio Files" folder is left out in every
// session.
TEST(SessionWatch, ReaperRendersInOtherDawsFolderNamesArePromptedEach)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const auto masters = withMastersFolder(desktop);
    const auto document = desktop.home().writeFile("Projects/Song C/Song C.rpp", "<REAPER_PROJECT\n>\n");
    const std::vector<std::string> renders{"Bounce/Song C.wav", "Samples/Song C stem.wav", "Audio/Song C alt.wav"};
    for (const auto folder : {"Bounce", "Samples", "Audio", "Audio Files"}) {
        desktop.home().makeDir(std::string("Projects/Song C/") + folder);
    }
    auto daw =
        cc::testsupport::holdingFilesOpen({document.string()}, cc::testsupport::reaperStandIn(desktop.home().path()));
    ASSERT_TRUE(daw.waitUntilOpen(3, document.string()));
    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntilWatching(*app, document.parent_path(), 30s)) << "the session folder was never watched";

    // The take first: were it not left out, it would be the first prompt.
    const auto take = desktop.home().writeFile("Projects/Song C/Audio Files/Take 1.wav", std::string(4096, 't'));
    for (std::size_t i = 0; i < renders.size(); ++i) {
        const auto bounce =
            desktop.home().writeFile("Projects/Song C/" + renders[i], std::string(4096, 'a' + static_cast<char>(i)));
        const auto prompt = desktop.waitForWindow(title, 15s);
        ASSERT_TRUE(prompt) << renders[i] << " was not prompted";
        ASSERT_TRUE(desktop.pressKey(*prompt, "Return"));
        const auto copy = masters / bounce.filename();
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(copy) && readFile(copy) == readFile(bounce); }, 15s))
            << renders[i];
        ASSERT_TRUE(waitUntil([&] { return desktop.windowsTitled(title).empty(); }, 10s)) << renders[i];
    }
    EXPECT_FALSE(desktop.waitForWindow(title, 4s)) << "the take or a render was prompted again";
    EXPECT_FALSE(std::filesystem::exists(masters / take.filename()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(masters), {}), 3);

    stopProcess(*app);
    EXPECT_EQ(app->exitCode(), 0);
}

// Ardour holds only its source audio open; its takes go to interchange/<name>/audiofiles.
TEST(SessionWatch, ArdourExportIsPromptedAndItsTakeIsNot)
{
    runScenario({"Ardour",
                 "ArdourGUI",
                 "",
                 {"Sessions/Song B/interchange/Song B/audiofiles/Take1.wav", "Sessions/Song B/Song B.ardour"},
                 "Sessions/Song B/interchange/Song B/audiofiles/Take2.wav",
                 "Sessions/Song B/export/Song B.wav"});
}

// Ableton Live under Wine, holding its set open; its recordings go to Samples/Recorded.
TEST(SessionWatch, AbletonLiveUnderWineExportIsPromptedAndItsTakeIsNot)
{
    runScenario({"Ableton Live under Wine",
                 "Ableton Live 11 Suite.exe",
                 "C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite.exe",
                 {"Music/Set Project/Set.als"},
                 "Music/Set Project/Samples/Recorded/1-Audio 0001.wav",
                 "Music/Set Project/Set.wav"});
}
