#include "CorvenaConnect/SessionLookup.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using cc::DawProcess;
using cc::SessionLookup;
using cc::platform::FileUrl;
using Folder = std::optional<FileUrl>;

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(SessionLookupListing, FolderFromOpenFiles)
{
    const cc::testsupport::TempDir dir;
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
        const char* folder; // nullptr: absent
    };
    const Case cases[] = {
        {"wave cache among process and descriptor lines",
         "p4242\nfcwd\nn/home/u\nftxt\nn/Applications/Pro Tools.app/Contents/MacOS/Pro Tools\nf12\n"
         "n/home/u/Session A/WaveCache.wfm\n",
         "/home/u/Session A"},
        {"wave cache beats a project bundle printed earlier",
         "n/home/u/Music/Song.logicx/Alternatives/000/ProjectData\nn/media/PT/Mix/WaveCache.wfm\n", "/media/PT/Mix"},
        {"wave cache name must end the path", "n/home/u/S/WaveCache.wfm.bak\n", nullptr},
        {"project bundle beats an audio folder printed earlier",
         "n/home/u/Other/Audio Files/take.wav\nn/home/u/Music/Song.logicx/Alternatives/000/ProjectData\n",
         "/home/u/Music"},
        {"bundle suffix no component ends with is skipped",
         "n/home/u/a.logicxbackup/file\nn/media/Drive/Session/Audio Files/kick.wav\n", "/media/Drive/Session"},
        {"bundle suffix alone", "n/home/u/a.logicxbackup/file\n", nullptr},
        {"audio folder only as a whole component",
         "n/media/My Audio Files/x.wav\nn/media/Drive/Session/Audio Files/kick.wav\n", "/media/Drive/Session"},
        {"audio folder name inside a longer component", "n/media/My Audio Files/x.wav\n", nullptr},
        {"audio folder right below the root", "n/Audio Files/take.wav\n", "/"},
        {"audio folder beats a session document", "n{T}/New Session/Song.ptx\nn/S/Audio Files/a.wav\n", "/S"},
        {"newest session document, newer printed last", "n{T}/Old Session/Song.ptx\nn{T}/New Session/Song.ptx\n",
         "{T}/New Session"},
        {"newest session document, newer printed first", "n{T}/New Session/Song.ptx\nn{T}/Old Session/Song.ptx\n",
         "{T}/New Session"},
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
        {"not UTF-8", "n/home/u/Session A/WaveCache.wfm\nn/home/u/\xff\xfe.wav\n", nullptr},
        {"UTF-8 names", "n/home/u/Sessi\xc3\xb6n \xe2\x86\x92 B/WaveCache.wfm\n",
         "/home/u/Sessi\xc3\xb6n \xe2\x86\x92 B"},
    };
    for (const auto& c : cases) {
        const auto listing = replaced(c.listing, "{T}", dir.str());
        const auto folder =
            SessionLookup::sessionFolderFromListing(listing, SessionLookup::sessionDocumentExtensions());
        if (c.folder == nullptr) {
            EXPECT_EQ(folder, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(folder, FileUrl::fromPath(replaced(c.folder, "{T}", dir.str()))) << c.name;
        }
    }
}

TEST(SessionLookupListing, UsesTheGivenExtensions)
{
    const auto listing = "n/S/Song.rpp\nn/T/Song.custom\n";
    EXPECT_EQ(SessionLookup::sessionFolderFromListing(listing, {"custom"}), FileUrl::fromPath("/T"));
    EXPECT_EQ(SessionLookup::sessionFolderFromListing(listing, {}), std::nullopt);
}

// The DAWs whose open files do not name the session: each one's own signal, tried only for
// that DAW, with the files it really leaves on disk.
TEST(SessionLookupDawSignals, EachDawsOwnSignal)
{
    const cc::testsupport::TempDir dir;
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
    const SessionLookup::UserFolders folders{t + "/home", t + "/config"};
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
        {"Ardour's recent file (an empty session)", "org.ardour.Ardour", "p1\nn/home/u\n", earlier, "{T}/Ardour Song"},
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
        EXPECT_EQ(SessionLookup::sessionFolderFromDawSignals(replaced(listing, "{T}", t), process, folders), expected)
            << c.name;
    }
}

// Paths with another name on the host: a Flatpak DAW holds its session through the
// document store's names.
TEST(SessionLookupListing, PathsAreReadByTheirHostNames)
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
    EXPECT_EQ(SessionLookup::sessionFolderFromListing(listing, {}, &names), FileUrl::fromPath("/home/u/Music/Song"));
    EXPECT_EQ(SessionLookup::sessionFolderFromListing(listing, {}),
              FileUrl::fromPath("/run/user/1000/doc/4f2a9c1b/Song"))
        << "without the store, as lsof names it";
}

// A failing comparison names each field, not the bytes.
TEST(SessionLookup, ProcessesAndSessionsPrintTheirFields)
{
    const DawProcess process{42, "reaper", "com.cockos.reaper",
                             std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123))};
    EXPECT_EQ(testing::PrintToString(process),
              "DawProcess{pid 42, \"reaper\", \"com.cockos.reaper\", started 1700000000123 ms}");
    EXPECT_EQ(testing::PrintToString(DawProcess{7, "bitwig-studio"}), "DawProcess{pid 7, \"bitwig-studio\", \"\"}");
    EXPECT_EQ(testing::PrintToString(cc::OpenSession(FileUrl::fromPath("/home/al/Song"), "org.ardour.Ardour")),
              "OpenSession{FileUrl(\"/home/al/Song\"), \"org.ardour.Ardour\"}");
}

} // namespace
