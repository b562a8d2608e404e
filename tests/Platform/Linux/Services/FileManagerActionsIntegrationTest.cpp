// The file-manager actions as written into a user's folders: when they are (re)written, what
// the Thunar and Nautilus merges keep of the user's own, and that every selected name reaches
// the helper intact through each file manager's command-line rules and the real shell.
#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"
#include "Platform/Linux/Services/FileManagerActions.h"
#include "Platform/Linux/Services/ServicesClient.h"
#include "Platform/Linux/XdgFiles.h"
#include "Platform/Portable/RegularFile.h"

#include <QProcess>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cc::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readFile;

class FileManagerActionsIntegrationTest : public ::testing::Test {
protected:
    FileManagerFolders folders() const
    {
        return {home.path() / "data",
                home.path() / "config",
                home.path() / "state",
                {home.path() / "system/local/share", home.path() / "system/share"},
                {home.path() / "system/xdg-first", home.path() / "system/xdg"}};
    }
    fs::path uca() const { return folders().configHome / "Thunar/uca.xml"; }

    // A stand-in helper, in a folder whose name needs quoting everywhere, that writes the
    // arguments it got into "args", each ended by a NUL byte.
    fs::path standInHelper() const
    {
        const fs::path helper = home.path() / "My \"Apps\" it's $HOME `x` 100%F %%d" / "corvena-connect-service";
        home.writeFile(fs::relative(helper, home.path()),
                       "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/args\"\n");
        fs::permissions(helper, fs::perms::owner_all);
        return helper;
    }
    std::vector<std::string> recordedArguments(const fs::path& helper) const
    {
        const std::string bytes = readFile(helper.parent_path() / "args");
        std::vector<std::string> arguments;
        std::size_t at = 0;
        for (std::size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) {
            arguments.push_back(bytes.substr(at, end - at));
        }
        return arguments;
    }

    testsupport::TempDir home;
};

// Names that no step between the file manager and the helper may change.
const std::vector<std::string> awkwardNames = {
    "/music/take one.wav",      "/music/it's \"quoted\".wav",  "/music/$HOME and `date` $(id).wav",
    "/music/-leading dash.wav", "/music/back\\slash 100%.wav", "/music/*.wav",
    "/music/Ä Æ Σ.flac",
};

// A key-file value as the file managers read it: \\, \n, \t, \r, \s unescaped.
std::string keyFileValue(const std::string& content, const std::string& key, std::size_t occurrence = 0)
{
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        at = content.find("\n" + key + "=", at);
        if (at == std::string::npos) {
            return {};
        }
        at += key.size() + 2;
        if (i == occurrence) {
            break;
        }
    }
    const std::string raw = content.substr(at, content.find('\n', at) - at);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[++i];
            value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
        } else {
            value += raw[i];
        }
    }
    return value;
}

TEST_F(FileManagerActionsIntegrationTest, filesAreWrittenOnceAndAgainOnlyWhenTheyChange)
{
    const fs::path helper = "/opt/Corvena Connect/bin/corvena-connect-service";
    const auto first = installFileManagerActions(helper, folders());
    auto expected = fileManagerActionFiles(helper, folders());
    std::erase_if(expected, [](const ActionFile& file) { return file.withdrawn; });
    EXPECT_EQ(first.size(), expected.size() + 3) << "every file, uca.xml, accels.scm and scripts-accels";
    for (const auto& file : expected) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(readFile(file.path), file.content);
        struct stat info {};
        ASSERT_EQ(::stat(file.path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, file.executable ? 0755u : 0644u);
        EXPECT_NE(file.content.find("corvena-connect-service"), std::string::npos);
    }
    const std::map<std::string, bool> executables = {
        {"kio/servicemenus/corvena-connect.desktop", true},
        {"nemo/actions/corvena-connect-add-to.nemo_action", false},
        {"nemo/actions/corvena-connect-create-playlist.nemo_action", false},
        {"file-manager/actions/corvena-connect-add-to.desktop", false},
        {"file-manager/actions/corvena-connect-create-playlist.desktop", false},
        {"nautilus/scripts/Add to Corvena", true},
        {"nautilus/scripts/Create Corvena Playlist", true},
        {"../config/caja/scripts/Add to Corvena", true},
        {"../config/caja/scripts/Create Corvena Playlist", true},
    };
    for (const auto& [relative, executable] : executables) {
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const ActionFile& file) {
            return file.path == (folders().dataHome / relative).lexically_normal() && file.executable == executable;
        })) << relative;
    }

    EXPECT_TRUE(installFileManagerActions(helper, folders()).empty()) << "nothing changed, nothing written";

    // A file made non-executable is put back; one the user edited stays as the user left it.
    const fs::path dolphin = folders().dataHome / "kio/servicemenus/corvena-connect.desktop";
    ::chmod(dolphin.c_str(), 0644);
    home.writeFile(fs::relative(expected[1].path, home.path()), "mine now");
    EXPECT_EQ(installFileManagerActions(helper, folders()), (std::vector<fs::path>{dolphin}));
    EXPECT_EQ(readFile(expected[1].path), "mine now");

    // The app moved: every file still as written follows it.
    EXPECT_EQ(installFileManagerActions("/usr/bin/corvena-connect-service", folders()).size(), expected.size())
        << "every whole file but the edited one, and uca.xml";
    EXPECT_EQ(readFile(expected[1].path), "mine now");
    EXPECT_FALSE(fs::exists(folders().dataHome / "nautilus/scripts/.Add to Corvena.XXXXXX"));
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
    }
}

TEST_F(FileManagerActionsIntegrationTest, thunarMergeKeepsTheUsersOwnActions)
{
    const std::string userAction = "  <action>\n"
                                   "    <icon>utilities-terminal</icon>\n"
                                   "    <name>Open Terminal Here — ünïcode &amp; more</name>\n"
                                   "    <unique-id>1234567890-1</unique-id>\n"
                                   "    <command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
                                   "    <patterns>*</patterns><startup-notify/><directories/>\n"
                                   "  </action>\n";
    const std::string staleOurs = "<action><name>Add to Corvena</name><unique-id>corvena-connect-add-to</unique-id>"
                                  "<command>'/old/corvena-connect-service' add-to %F</command></action>\n";
    home.writeFile(fs::relative(uca(), home.path()),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- mine -->\n<actions>\n" + userAction + staleOurs
                       + userAction + "</actions>\n");

    installFileManagerActions("/new/corvena-connect-service", folders());
    const std::string merged = readFile(uca());
    EXPECT_EQ(merged.find("<!-- mine -->\n<actions>\n" + userAction), merged.find("<!-- mine -->"));
    EXPECT_NE(merged.rfind(userAction), merged.find(userAction)) << "both copies of the user's action stay";
    EXPECT_EQ(merged.find("/old/"), std::string::npos);

    QXmlStreamReader reader(QString::fromStdString(merged));
    std::vector<std::string> ids;
    std::vector<std::string> commands;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            if (reader.name() == QStringLiteral("unique-id")) {
                ids.push_back(reader.readElementText().toStdString());
            } else if (reader.name() == QStringLiteral("command")) {
                commands.push_back(reader.readElementText().toStdString());
            }
        }
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << merged;
    EXPECT_EQ(ids,
              (std::vector<std::string>{"1234567890-1", "corvena-connect-add-to", "corvena-connect-create-playlist",
                                        "1234567890-1"}));
    EXPECT_EQ(commands[1], "'/new/corvena-connect-service' add-to %F");
    EXPECT_EQ(commands[2], "'/new/corvena-connect-service' create-playlist %F");

    const auto again = installFileManagerActions("/new/corvena-connect-service", folders());
    EXPECT_EQ(std::find(again.begin(), again.end(), uca()), again.end()) << "merged again: unchanged";
    EXPECT_EQ(readFile(uca()), merged);
}

TEST_F(FileManagerActionsIntegrationTest, malformedThunarFileIsLeftAlone)
{
    const std::vector<std::string> malformed = {
        "<?xml version=\"1.0\"?>\n<actions>\n<action><name>Mine</name>\n", // cut short
        "<?xml version=\"1.0\"?>\n<menu><action/></menu>\n", // not an actions file
        "actions = [terminal]\n", // not XML
        "<actions><action><name>A &bogus; entity</name></action></actions>\n",
        "<actions><action><name>\xff\xfe</name></action></actions>\n", // not UTF-8
    };
    for (const auto& content : malformed) {
        SCOPED_TRACE(content);
        home.writeFile(fs::relative(uca(), home.path()), content);
        installFileManagerActions("/opt/corvena-connect-service", folders());
        EXPECT_EQ(readFile(uca()), content);
    }
}

TEST_F(FileManagerActionsIntegrationTest, acceleratorJoinsTheUsersOwnUnlessTheKeyOrTheActionIsBound)
{
    const std::string thunarOurs =
        "(gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\" \"<Primary><Alt>c\")";
    struct Case {
        std::string file; // below the configuration folder
        std::string current;
        std::string merged;
    };
    const std::vector<Case> cases = {
        {"nautilus/scripts-accels", "", "<Control><Alt>c Add to Corvena\n"},
        {"nautilus/scripts-accels", "; comments stay\nF4 Terminal\n",
         "; comments stay\nF4 Terminal\n<Control><Alt>c Add to Corvena\n"},
        {"nautilus/scripts-accels", "F4 Terminal", "F4 Terminal\n<Control><Alt>c Add to Corvena\n"},
        {"nautilus/scripts-accels", "F4 Terminal\r\n", "F4 Terminal\r\n<Control><Alt>c Add to Corvena\r\n"},
        {"nautilus/scripts-accels", "<Shift>F9 Add to Corvena\n",
         "<Shift>F9 Add to Corvena\n"}, // the user's key for our script
        {"nautilus/scripts-accels", "<Control><Alt>c My Script\n", "<Control><Alt>c My Script\n"}, // our key taken
        {"nautilus/scripts-accels", "<Alt><Primary>C My Script\n",
         "<Alt><Primary>C My Script\n"}, // the same key spelled otherwise
        {"nautilus/scripts-accels", "; <Control><Alt>c Add to Corvena\n",
         "; <Control><Alt>c Add to Corvena\n<Control><Alt>c Add to Corvena\n"},
        {"Thunar/accels.scm", "", thunarOurs + "\n"},
        {"Thunar/accels.scm",
         "; Thunar GtkAccelMap rc-file\n; (gtk_accel_path \"<Actions>/ThunarWindow/close-tab\" \"<Primary>w\")\n",
         "; Thunar GtkAccelMap rc-file\n; (gtk_accel_path \"<Actions>/ThunarWindow/close-tab\" \"<Primary>w\")\n"
             + thunarOurs + "\n"},
        {"Thunar/accels.scm", "(gtk_accel_path \"<Actions>/ThunarWindow/open-location\" \"<Control><Alt>c\")\n",
         "(gtk_accel_path \"<Actions>/ThunarWindow/open-location\" \"<Control><Alt>c\")\n"}, // our key taken
        {"Thunar/accels.scm", "(gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\" \"\")\n",
         "(gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\" \"\")\n"}, // unbound by the user
        {"Thunar/accels.scm", "this is (not a map\n", "this is (not a map\n"}, // unreadable: left alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.current);
        testsupport::TempDir each;
        FileManagerFolders inEach{each.path() / "data", each.path() / "config", each.path() / "state", {}, {}};
        each.writeFile(fs::path("config") / c.file, c.current);
        installFileManagerActions("/opt/corvena-connect-service", inEach);
        EXPECT_EQ(readFile(inEach.configHome / c.file), c.merged);
    }
}

TEST_F(FileManagerActionsIntegrationTest, withoutAUserFileThunarKeepsTheSystemsActions)
{
    // Debian's own file: a DOCTYPE with an internal DTD, and the default action.
    const std::string system =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE actions [\n  <!ELEMENT actions (action)+>\n"
        "  <!ELEMENT action (icon|patterns|name|unique-id|command|description|directories)*>\n"
        "  <!ATTLIST name xml:lang CDATA #IMPLIED>\n  <!ELEMENT directories EMPTY>\n]>\n\n"
        "<!--\n  Default thunar-uca configuration file, which gets installed system-wide.\n-->\n\n"
        "<actions>\n\n  <action>\n    <icon>utilities-terminal</icon>\n    <patterns>*</patterns>\n"
        "    <name>Open Terminal Here</name>\n"
        "    <command>for f in %F; do if [ -d \"$f\" ]; then exo-open --working-directory \"$f\" "
        "--launch TerminalEmulator; fi done</command>\n    <directories/>\n  </action>\n\n</actions>\n";
    const fs::path systemUca = folders().configDirs[1] / "Thunar/uca.xml";
    home.writeFile(fs::relative(systemUca, home.path()), system);

    installFileManagerActions("/opt/corvena-connect-service", folders());
    const std::string merged = readFile(uca());
    EXPECT_EQ(merged.substr(0, system.rfind("</actions>")), system.substr(0, system.rfind("</actions>")))
        << "every system action, byte for byte";
    EXPECT_NE(merged.find("<unique-id>corvena-connect-add-to</unique-id>"), std::string::npos);
    EXPECT_EQ(readFile(systemUca), system);

    // A system file that cannot be read: no user file, which would hide it.
    fs::remove(uca());
    fs::remove(systemUca);
    ASSERT_EQ(::mkfifo(systemUca.c_str(), 0644), 0);
    installFileManagerActions("/opt/corvena-connect-service", folders());
    EXPECT_FALSE(fs::exists(uca()));
}

TEST_F(FileManagerActionsIntegrationTest, entriesTheUserRemovedOrChangedStaySo)
{
    installFileManagerActions("/opt/corvena-connect-service", folders());
    const auto files = fileManagerActionFiles("/opt/corvena-connect-service", folders());
    const fs::path nemo = folders().dataHome / "nemo/actions/corvena-connect-add-to.nemo_action";
    const fs::path caja = folders().dataHome / "file-manager/actions/corvena-connect-add-to.desktop";
    const fs::path accels = folders().configHome / "nautilus/scripts-accels";
    fs::remove(nemo);
    home.writeFile(fs::relative(caja, home.path()), "[Desktop Entry]\nName=My own\n");
    home.writeFile(fs::relative(accels, home.path()), "F4 Terminal\n");
    // Thunar's editor: our first action deleted, the second renamed.
    std::string actions = readFile(uca());
    actions.erase(actions.find("<action>"), actions.find("</action>") + 10 - actions.find("<action>"));
    actions.replace(actions.find("Create Corvena Playlist"), 23, "My Playlist");
    home.writeFile(fs::relative(uca(), home.path()), actions);

    const auto written = installFileManagerActions("/usr/bin/corvena-connect-service", folders());
    EXPECT_FALSE(fs::exists(nemo));
    EXPECT_EQ(readFile(caja), "[Desktop Entry]\nName=My own\n");
    EXPECT_EQ(readFile(accels), "F4 Terminal\n");
    EXPECT_EQ(readFile(uca()), actions);
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [&](const fs::path& path) {
                                return path == nemo || path == caja || path == accels || path == uca();
                            }),
              0);
    // The untouched ones followed the helper.
    EXPECT_NE(
        readFile(folders().dataHome / "nemo/actions/corvena-connect-create-playlist.nemo_action").find("/usr/bin/"),
        std::string::npos);

    // Forgetting what was written (the state removed) brings the removed ones back.
    fs::remove(fileManagerStatePath(folders()));
    installFileManagerActions("/usr/bin/corvena-connect-service", folders());
    EXPECT_TRUE(fs::exists(nemo));
    EXPECT_EQ(readFile(caja), "[Desktop Entry]\nName=My own\n") << "not ours by its content";
}

// Thunar writes its accelerator map back whole from the copy it read at its start: a Thunar
// that was running before the app drops the app's key line (or keeps its path without a key)
// without the user's doing, and the line is written again, until a Thunar is seen to have read
// it. After that, or where the user took it out (in a Thunar that had read it, or by hand), it
// stays out.
TEST_F(FileManagerActionsIntegrationTest, thunarsOwnRewriteOfItsKeysIsNotTheUsersRemoval)
{
    const fs::path accels = folders().configHome / "Thunar/accels.scm";
    const std::string ours = "(gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\" "
                             "\"<Primary><Alt>c\")\n";
    const std::string dump = "; thunar GtkAccelMap rc-file         -*- scheme -*-\n"
                             "; this file is an automated accelerator map dump\n"
                             ";\n"
                             "; (gtk_accel_path \"<Actions>/ThunarActionManager/undo\" \"<Primary>z\")\n";
    const std::string cleared =
        "; (gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\" \"\")\n";
    const std::string other = "(gtk_accel_path \"<Actions>/ThunarWindow/reload\" \"F5\")\n";
    constexpr std::optional<bool> none = std::nullopt; // no Thunar runs
    constexpr std::optional<bool> before = false; // every Thunar running started before the key was written
    constexpr std::optional<bool> after = true; // one started after
    struct Step {
        std::string written; // what is there before the app starts again
        std::optional<bool> thunar;
        bool keyAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"written back by the Thunar that ran before, twice", {{dump, before, true}, {dump, before, true}}},
        {"written back with the path it had just learnt", {{dump + cleared, before, true}}},
        {"written back by a Thunar that has ended since", {{dump, none, true}}},
        {"cleared in a Thunar started since", {{dump + cleared, after, false}}},
        {"cleared in a Thunar that has ended since", {{dump + cleared, none, false}}},
        {"taken out of Thunar's own dump by hand after it was read",
         {{dump + ours, before, true}, {dump, before, false}, {dump, before, false}}},
        {"cleared in Thunar after it was read", {{dump + other + ours, none, true}, {dump + cleared, before, false}}},
        {"written again, read by Thunar, taken out",
         {{dump, before, true}, {dump, before, true}, {dump + other + ours, after, true}, {dump, before, false}}},
        {"taken out by hand", {{"", before, false}, {"", before, false}}},
        {"taken out by hand, the rest kept", {{"; my notes\n", none, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fileManagerStatePath(folders()));
        fs::remove(accels);
        const auto thunarRunning = [](std::time_t) { return std::optional<bool>(); };
        installFileManagerActions("/usr/bin/corvena-connect-service", folders(), thunarRunning);
        ASSERT_EQ(readFile(accels), ours);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            home.writeFile(fs::relative(accels, home.path()), c.steps[i].written);
            const auto thunar = c.steps[i].thunar;
            installFileManagerActions("/usr/bin/corvena-connect-service", folders(),
                                      [thunar](std::time_t) { return thunar; });
            const std::string now = readFile(accels);
            EXPECT_EQ(now.find(ours) != std::string::npos, c.steps[i].keyAfter) << now;
            if (!c.steps[i].keyAfter) {
                EXPECT_EQ(now, c.steps[i].written) << "left as it was";
            }
        }
    }
}

// Every file manager shows the entries by their names ("Add to Corvena", "Create Corvena
// Playlist"; PCManFM labels them with their tooltip) and with an icon it can draw: the themed
// one where the theme has it, else the icon file beside the helper (a build tree).
TEST_F(FileManagerActionsIntegrationTest, entriesCarryTheirNamesAndAnIconThatResolves)
{
    const fs::path helper = home.path() / "build/bin/corvena-connect-service";
    home.writeFile("build/bin/corvena-connect-service", "#!/bin/sh\n");
    const fs::path beside = home.writeFile("build/share/corvena-connect/AppIcon.png", "png");
    const auto data = folders().dataHome;
    const auto icons = [&] {
        const std::string dolphin = readFile(data / "kio/servicemenus/corvena-connect.desktop");
        std::vector<std::string> found = {keyFileValue(dolphin, "Icon", 0), keyFileValue(dolphin, "Icon", 1)};
        for (const char* id : {"add-to", "create-playlist"}) {
            found.push_back(keyFileValue(
                readFile(data / ("file-manager/actions/corvena-connect-" + std::string(id) + ".desktop")), "Icon"));
        }
        QXmlStreamReader thunar(QString::fromStdString(readFile(uca())));
        while (!thunar.atEnd()) {
            if (thunar.readNext() == QXmlStreamReader::StartElement && thunar.name() == QStringLiteral("icon")) {
                found.push_back(thunar.readElementText().toStdString());
            }
        }
        return found;
    };
    installFileManagerActions(helper, folders());
    EXPECT_EQ(icons(), std::vector<std::string>(6, beside.string())) << "no theme has the icon";
    EXPECT_EQ(keyFileValue(readFile(data / "nemo/actions/corvena-connect-add-to.nemo_action"), "Icon-Name"),
              "com.corvena.CorvenaConnect")
        << "Nemo draws only themed icons";

    home.writeFile("system/share/icons/hicolor/48x48/apps/com.corvena.CorvenaConnect.png", "png");
    installFileManagerActions(helper, folders());
    EXPECT_EQ(icons(), std::vector<std::string>(6, "com.corvena.CorvenaConnect")) << "the theme has it now";

    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
             {"add-to", "Add to Corvena"}, {"create-playlist", "Create Corvena Playlist"}}) {
        const std::string action = readFile(data / ("file-manager/actions/corvena-connect-" + id + ".desktop"));
        for (const char* key : {"Name", "Tooltip", "ToolbarLabel"}) {
            EXPECT_EQ(keyFileValue(action, key), title) << key;
        }
        EXPECT_EQ(keyFileValue(readFile(data / ("nemo/actions/corvena-connect-" + id + ".nemo_action")), "Name"),
                  title);
    }
}

// Caja lists the scripts, and with caja-actions the actions too: where caja-actions is there,
// the scripts the app wrote go, and come back when it goes; a script the user changed stays.
TEST_F(FileManagerActionsIntegrationTest, cajaGetsOneRouteForEachEntry)
{
    const fs::path helper = "/usr/bin/corvena-connect-service";
    const fs::path add = folders().configHome / "caja/scripts/Add to Corvena";
    const fs::path playlist = folders().configHome / "caja/scripts/Create Corvena Playlist";
    installFileManagerActions(helper, folders());
    ASSERT_TRUE(fs::exists(add));
    ASSERT_TRUE(fs::exists(playlist));
    home.writeFile(fs::relative(playlist, home.path()), "#!/bin/sh\n# mine now\n/usr/bin/corvena-connect-service x\n");

    auto withCajaActions = folders();
    withCajaActions.cajaExtensionDirs = {home.path() / "lib/caja/extensions-2.0"};
    home.writeFile("lib/caja/extensions-2.0/libcaja-actions-menu.so", "");
    installFileManagerActions(helper, withCajaActions);
    EXPECT_FALSE(fs::exists(add));
    EXPECT_EQ(readFile(playlist), "#!/bin/sh\n# mine now\n/usr/bin/corvena-connect-service x\n");
    EXPECT_TRUE(fs::exists(folders().dataHome / "file-manager/actions/corvena-connect-add-to.desktop"));
    installFileManagerActions(helper, withCajaActions);
    EXPECT_FALSE(fs::exists(add));

    installFileManagerActions(helper, folders());
    EXPECT_TRUE(fs::exists(add)) << "caja-actions gone: the script is back";
}

// Where Thunar or Caja loads Python extensions, ours takes the place of the entries that pass the
// selection on a command line (caja-actions, without that limit, keeps Caja's); one route for
// each, and the earlier one comes back when the binding goes.
TEST_F(FileManagerActionsIntegrationTest, pythonExtensionsTakeTheRouteWhereTheyLoad)
{
    const fs::path helper = "/usr/bin/corvena-connect-service";
    const fs::path thunarExtension = folders().dataHome / "thunarx-python/extensions/corvena-connect.py";
    const fs::path cajaExtension = folders().dataHome / "caja-python/extensions/corvena-connect.py";
    const fs::path cajaScript = folders().configHome / "caja/scripts/Add to Corvena";
    const fs::path accels = folders().configHome / "Thunar/accels.scm";
    const std::string mine = "<action>\n\t<icon></icon>\n\t<name>Mine</name>\n\t<unique-id>1-1</unique-id>\n"
                             "\t<command>true %F</command>\n\t<patterns>*</patterns>\n</action>\n";
    home.writeFile(fs::relative(uca(), home.path()),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + mine + "</actions>\n");
    const auto oursInUca = [&] {
        const std::string text = readFile(uca());
        return std::make_pair(text.find("corvena-connect-add-to") != std::string::npos,
                              text.find("<name>Mine</name>") != std::string::npos);
    };

    struct Case {
        const char* what;
        std::vector<const char*> libraries; // under home/lib
        bool thunarByExtension;
        bool cajaExtension;
        bool cajaScript;
    };
    const std::vector<Case> cases = {
        {"no binding", {}, false, false, true},
        {"thunarx-python without Thunar's introspection data", {"thunarx-3/thunarx-python.so"}, false, false, true},
        {"thunarx-python and python3-caja",
         {"thunarx-3/thunarx-python.so", "girepository-1.0/Thunarx-3.0.typelib",
          "caja/extensions-2.0/libcaja-python.so"},
         true,
         true,
         false},
        {"python3-caja beside caja-actions",
         {"caja/extensions-2.0/libcaja-python.so", "caja/extensions-2.0/libcaja-actions-menu.so"},
         false,
         false,
         false},
        {"bindings gone again", {}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home.path() / "lib");
        auto withLibraries = folders();
        withLibraries.thunarExtensionDirs = {home.path() / "lib/thunarx-3"};
        withLibraries.cajaExtensionDirs = {home.path() / "lib/caja/extensions-2.0"};
        for (const char* library : c.libraries) {
            home.writeFile(std::string("lib/") + library, "");
        }
        installFileManagerActions(helper, withLibraries);
        EXPECT_EQ(fs::exists(thunarExtension), c.thunarByExtension);
        EXPECT_EQ(oursInUca(), std::make_pair(!c.thunarByExtension, true)) << readFile(uca());
        EXPECT_NE(readFile(accels).find("uca-action-corvena-connect-add-to\" \"<Primary><Alt>c\""), std::string::npos)
            << "the key stays for either route: the extension's item has the action's name";
        EXPECT_EQ(fs::exists(cajaExtension), c.cajaExtension);
        EXPECT_EQ(fs::exists(cajaScript), c.cajaScript);
        EXPECT_TRUE(fs::exists(folders().dataHome / "file-manager/actions/corvena-connect-add-to.desktop"))
            << "PCManFM reads it whatever Caja does";
    }

    // An action of ours the user changed stays where the extension takes over.
    auto withBinding = folders();
    withBinding.thunarExtensionDirs = {home.path() / "lib/thunarx-3"};
    home.writeFile("lib/thunarx-3/thunarx-python.so", "");
    home.writeFile("lib/girepository-1.0/Thunarx-3.0.typelib", "");
    std::string changed = readFile(uca());
    const auto name = changed.find("<name>Add to Corvena</name>");
    ASSERT_NE(name, std::string::npos);
    changed.replace(name, 27, "<name>Corvena it</name>");
    home.writeFile(fs::relative(uca(), home.path()), changed);
    installFileManagerActions(helper, withBinding);
    EXPECT_NE(readFile(uca()).find("<name>Corvena it</name>"), std::string::npos);
    EXPECT_EQ(readFile(uca()).find("corvena-connect-create-playlist"), std::string::npos);
}

// The extensions run in the real Python with the real bindings: both entries, each handing every
// selected URI over on the helper's standard input, however many.
TEST_F(FileManagerActionsIntegrationTest, pythonExtensionsHandEveryUriToTheHelperOnItsInput)
{
    const fs::path helper = home.path() / "it's \"bin\"" / "corvena-connect-service";
    home.writeFile(
        fs::relative(helper, home.path()),
        "#!/bin/sh\ncat > \"$(dirname \"$0\")/input\"\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/args\"\n");
    fs::permissions(helper, fs::perms::owner_all);
    std::vector<std::string> uris = {"file:///music/take%20one.wav", "file:///music/100%2520x.wav",
                                     "file:///music/line%0Abreak.wav", "file:///music/%C3%A9%E6%97%A5%E6%9C%AC.wav",
                                     "sftp://host/music/it's.wav"};
    for (int i = 0; i < 2000; ++i) {
        uris.push_back("file:///home/someone/Music/Bounces/" + std::string(20, 'x') + std::to_string(10000 + i)
                       + ".wav");
    }
    std::string list;
    std::string expectedInput;
    for (const auto& uri : uris) {
        list += uri + '\n';
        expectedInput += uri + '\0';
    }
    const fs::path listFile = home.writeFile("uris", list);
    const fs::path driver = home.writeFile("driver.py", R"py(import runpy, sys, types
extension = types.SimpleNamespace(**runpy.run_path(sys.argv[1], run_name="extension"))
class Info:
    def __init__(self, uri):
        self.uri = uri
    def get_uri(self):
        return self.uri
files = [Info(uri) for uri in open(sys.argv[2]).read().split("\n") if uri]
provider = extension.CorvenaConnectEntries()
items_for = getattr(provider, "get_file_menu_items", None) or provider.get_file_items
items = items_for(None, files)
print("\n".join(item.props.name + "=" + item.props.label for item in items))
items[int(sys.argv[3])].activate()
)py");

    struct Binding {
        const char* typelib;
        fs::path extension;
        const char* namePrefix;
        FileManagerFolders folders;
    };
    // The bindings' libraries stand in (the real Python runs the extensions).
    auto thunar = folders();
    thunar.thunarExtensionDirs = {home.path() / "lib/thunarx-3"};
    home.writeFile("lib/thunarx-3/thunarx-python.so", "");
    home.writeFile("lib/girepository-1.0/Thunarx-3.0.typelib", "");
    auto caja = folders(); // python3-caja without caja-actions, which would take Caja's route
    caja.cajaExtensionDirs = {home.path() / "lib/caja/extensions-2.0"};
    home.writeFile("lib/caja/extensions-2.0/libcaja-python.so", "");
    const std::vector<Binding> bindings = {
        {"Thunarx-3.0", folders().dataHome / "thunarx-python/extensions/corvena-connect.py",
         "uca-action-corvena-connect-", thunar},
        {"Caja-2.0", folders().dataHome / "caja-python/extensions/corvena-connect.py", "corvena-connect-", caja},
    };
    for (const auto& binding : bindings) {
        SCOPED_TRACE(binding.typelib);
        if (!fs::exists(fs::path("/usr/lib/x86_64-linux-gnu/girepository-1.0")
                        / (std::string(binding.typelib) + ".typelib"))
            || !fs::exists("/usr/lib/python3/dist-packages/gi")) {
            GTEST_SKIP() << "needs python3-gi, gir1.2-thunarx-3.0 and python3-caja (scripts/packages.sh: "
                            "CC_FILE_MANAGER_PACKAGES)";
        }
        installFileManagerActions(helper, binding.folders);
        ASSERT_TRUE(fs::exists(binding.extension));
        for (const auto& [index, verb] :
             std::vector<std::pair<int, std::string>>{{0, "add-to"}, {1, "create-playlist"}}) {
            fs::remove(helper.parent_path() / "args");
            QProcess python;
            python.start(QStringLiteral("/usr/bin/python3"),
                         {QString::fromStdString(driver.string()), QString::fromStdString(binding.extension.string()),
                          QString::fromStdString(listFile.string()), QString::number(index)});
            ASSERT_TRUE(python.waitForFinished(30'000));
            EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
            EXPECT_EQ(python.readAllStandardOutput().toStdString(),
                      std::string(binding.namePrefix) + "add-to=Add to Corvena\n" + binding.namePrefix
                          + "create-playlist=Create Corvena Playlist\n");
            ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(helper.parent_path() / "args"); }, 10s));
            EXPECT_EQ(recordedArguments(helper), (std::vector<std::string>{verb, "--from-stdin"}));
            EXPECT_EQ(readFile(helper.parent_path() / "input"), expectedInput);
        }
    }
}

TEST_F(FileManagerActionsIntegrationTest, entriesThePackageShipsAreNotCopiedForTheUser)
{
    for (const auto& file : fileManagerActionFiles("/usr/bin/corvena-connect-service", folders())) {
        if (!file.systemRelative.empty()) {
            home.writeFile(fs::relative(folders().dataDirs[1] / file.systemRelative, home.path()), file.content);
        }
    }
    installFileManagerActions("/opt/corvena-connect-service", folders());
    for (const auto& file : fileManagerActionFiles("/opt/corvena-connect-service", folders())) {
        EXPECT_EQ(fs::exists(file.path), file.systemRelative.empty() && !file.withdrawn) << file.path;
    }
    EXPECT_TRUE(fs::exists(folders().configHome / "caja/scripts/Add to Corvena"));
}

TEST_F(FileManagerActionsIntegrationTest, userFilesThatAreLinksAreWrittenThroughOrLeftAlone)
{
    const fs::path dotfiles = home.path() / "dotfiles";
    const fs::path accels = folders().configHome / "nautilus/scripts-accels";
    home.writeFile("dotfiles/uca.xml", "<actions>\n</actions>\n");
    home.writeFile("dotfiles/scripts-accels", "F4 Terminal\n");
    fs::create_directories(uca().parent_path());
    fs::create_directories(accels.parent_path());
    fs::create_symlink("../../dotfiles/uca.xml", uca());
    fs::create_symlink(dotfiles / "scripts-accels", accels);

    installFileManagerActions("/opt/corvena-connect-service", folders());
    EXPECT_TRUE(fs::is_symlink(uca()));
    EXPECT_TRUE(fs::is_symlink(accels));
    EXPECT_NE(readFile(dotfiles / "uca.xml").find("corvena-connect-add-to"), std::string::npos);
    EXPECT_EQ(readFile(dotfiles / "scripts-accels"), "F4 Terminal\n<Control><Alt>c Add to Corvena\n");
    for (const auto& entry : fs::directory_iterator(dotfiles)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
    }

    // A link to nothing, to a device, or one of another user's: left as it is.
    struct Case {
        const char* name;
        fs::path target;
        bool otherOwner;
    };
    const std::vector<Case> cases = {
        {"dangling", home.path() / "nowhere.xml", false},
        {"a device", "/dev/zero", false},
        {"another user's link", dotfiles / "uca.xml", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(uca());
        fs::remove(fileManagerStatePath(folders()));
        fs::create_symlink(c.target, uca());
        if (c.otherOwner) {
            if (::geteuid() != 0) {
                continue; // only root can give a link to someone else
            }
            ASSERT_EQ(::lchown(uca().c_str(), 65534, 65534), 0);
            home.writeFile("dotfiles/uca.xml", "<actions>\n</actions>\n");
        }
        installFileManagerActions("/usr/bin/corvena-connect-service", folders());
        EXPECT_TRUE(fs::is_symlink(uca()));
        EXPECT_EQ(fs::read_symlink(uca()), c.target);
        EXPECT_FALSE(fs::exists(home.path() / "nowhere.xml"));
        if (c.otherOwner) {
            EXPECT_EQ(readFile(dotfiles / "uca.xml"), "<actions>\n</actions>\n");
        }
    }
}

TEST_F(FileManagerActionsIntegrationTest, badUserFilesAndStateLeaveEverythingAsItWas)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path file; // what must stay as it was
    };
    const fs::path accels = folders().configHome / "Thunar/accels.scm";
    const fs::path userNote = home.path() / "Documents/note.txt";
    const fs::path state = fileManagerStatePath(folders());
    const std::vector<Case> cases = {
        {"an accels.scm that does not parse",
         [&] { home.writeFile(fs::relative(accels, home.path()), "(gtk_accel_path oops\n"); }, accels},
        {"a uca.xml too big to read",
         [&] {
             home.writeFile(fs::relative(uca(), home.path()), "<actions>" + std::string(9 << 20, ' ') + "</actions>");
         },
         uca()},
        {"a state naming a file of the user's",
         [&] {
             home.writeFile(fs::relative(userNote, home.path()), "mine");
             home.writeFile(fs::relative(state, home.path()),
                            "{\"written\":[{\"file\":\"" + userNote.string()
                                + "\",\"entry\":\"\",\"sha256\":\"00\"}]}");
         },
         userNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"config", "state", "data"}) {
            fs::remove_all(home.path() / folder);
        }
        c.arrange();
        const std::string before = readFile(c.file);
        installFileManagerActions("/opt/corvena-connect-service", folders());
        EXPECT_EQ(readFile(c.file), before);
    }
}

// A configuration folder the user cannot write to: every write fails, nothing of the user's
// changes, and the install returns as usual. As root (who may write anywhere) the install runs
// in a child as an unprivileged user.
// A state file that cannot be read is said once, kept aside for the user, and the entries are
// written as on a first start; the reading is bounded before anything is parsed.
TEST_F(FileManagerActionsIntegrationTest, anUnreadableStateIsToldOnceAndKeptAside)
{
    const fs::path state = fileManagerStatePath(folders());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<Case> cases = {
        {"not JSON", [&] { home.writeFile(fs::relative(state, home.path()), "{\"written\": ["); },
         "it is not a record of entries"},
        {"100,000 deep", [&] { home.writeFile(fs::relative(state, home.path()), "{\"written\":" + deep + "}"); },
         "it is nested too deep"},
        {"4 MB of [", [&] { home.writeFile(fs::relative(state, home.path()), std::string(4 << 20, '[')); },
         "it is nested too deep"},
        {"a gigabyte",
         [&] {
             home.writeFile(fs::relative(state, home.path()), "{}");
             fs::resize_file(state, std::uintmax_t{1} << 30);
         },
         "it is larger than 8 MB"},
        {"a FIFO",
         [&] {
             fs::create_directories(state.parent_path());
             ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
         },
         "it is not a regular file"},
        {"a folder", [&] { fs::create_directories(state); }, "a folder is in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"config", "state", "data"}) {
            fs::remove_all(home.path() / folder);
        }
        c.arrange();

        std::optional<UnreadableState> unreadable;
        const auto written = installFileManagerActions("/opt/corvena-connect-service", folders(), &unreadable);

        ASSERT_TRUE(unreadable);
        EXPECT_EQ(unreadable->path, state);
        EXPECT_EQ(unreadable->reason, c.reason);
        ASSERT_FALSE(unreadable->keptAt.empty());
        EXPECT_EQ(unreadable->keptAt.parent_path(), state.parent_path());
        EXPECT_TRUE(unreadable->keptAt.filename().string().starts_with("file-manager-entries.json.unreadable-"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(unreadable->keptAt)));
        const auto message = unreadableStateMessage(*unreadable);
        EXPECT_NE(message.find(state.string()), std::string::npos) << message;
        EXPECT_NE(message.find(unreadable->keptAt.filename().string()), std::string::npos) << message;
        EXPECT_FALSE(written.empty()) << "written as on a first start";
        EXPECT_NE(readFile(state).find("\"written\""), std::string::npos);

        std::optional<UnreadableState> again;
        installFileManagerActions("/opt/corvena-connect-service", folders(), &again);
        EXPECT_FALSE(again) << "said once";
    }
}

TEST_F(FileManagerActionsIntegrationTest, theStateFolderIsMadePrivateOnlyWhereItIsMissing)
{
    const fs::path state = fileManagerStatePath(folders());
    installFileManagerActions("/opt/corvena-connect-service", folders());
    ASSERT_TRUE(fs::exists(state));
    struct stat made {};
    ASSERT_EQ(::stat(state.parent_path().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700U);

    // The user's link to a studio folder shared through its group (setgid, group-writable).
    for (const char* folder : {"config", "state", "data"}) {
        fs::remove_all(home.path() / folder);
    }
    const fs::path shared = home.makeDir("studio/state");
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    fs::create_directories(state.parent_path().parent_path());
    fs::create_directory_symlink(shared, state.parent_path());
    installFileManagerActions("/opt/corvena-connect-service", folders());
    EXPECT_TRUE(fs::exists(shared / state.filename()));
    struct stat kept {};
    ASSERT_EQ(::stat(shared.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 02775U);

    // A folder of the user's own that is there already keeps its mode too.
    fs::remove(state.parent_path());
    fs::create_directory(state.parent_path());
    ASSERT_EQ(::chmod(state.parent_path().c_str(), 0750), 0);
    installFileManagerActions("/opt/corvena-connect-service", folders());
    ASSERT_EQ(::stat(state.parent_path().c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0750U);
}

TEST_F(FileManagerActionsIntegrationTest, readOnlyConfigurationFolderChangesNothing)
{
    const std::string mine = "<actions>\n<action><name>Mine</name></action>\n</actions>\n";
    home.writeFile(fs::relative(uca(), home.path()), mine);
    home.writeFile("config/nautilus/scripts-accels", "F4 Terminal\n");
    const uid_t nobody = 65534;
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
    }
    for (const char* folder : {"config", "config/Thunar", "config/nautilus"}) {
        ::chmod((home.path() / folder).c_str(), 0555);
    }
    const auto install = [&] { return installFileManagerActions("/opt/corvena-connect-service", folders()); };
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
            const auto written = dropped ? install() : std::vector<fs::path>{};
            const bool none = std::none_of(written.begin(), written.end(), [&](const fs::path& path) {
                return path.string().rfind((home.path() / "config").string(), 0) == 0;
            });
            ::_exit(dropped && none ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the install in the child failed or wrote in config";
    } else {
        for (const auto& path : install()) {
            EXPECT_NE(path.string().rfind((home.path() / "config").string(), 0), 0u) << path;
        }
    }
    EXPECT_EQ(readFile(uca()), mine);
    EXPECT_EQ(readFile(folders().configHome / "nautilus/scripts-accels"), "F4 Terminal\n");
    EXPECT_TRUE(fs::exists(folders().dataHome / "nemo/actions/corvena-connect-add-to.nemo_action"))
        << "the folders that can be written still get theirs";
    for (const char* folder : {"config", "config/Thunar", "config/nautilus"}) {
        ::chmod((home.path() / folder).c_str(), 0755);
    }
}

TEST_F(FileManagerActionsIntegrationTest, aFifoOrDeviceAtAUserFileIsNeverReadFrom)
{
    fs::create_directories(uca().parent_path());
    ASSERT_EQ(::mkfifo(uca().c_str(), 0644), 0);
    // Opening a FIFO for reading would block until a writer came; nothing here ever writes.
    installFileManagerActions("/opt/corvena-connect-service", folders());
    struct stat info {};
    ASSERT_EQ(::lstat(uca().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(readRegularFile("/dev/zero", 1 << 20));
    EXPECT_FALSE(readRegularFile(uca(), 1 << 20));
    EXPECT_EQ(readRegularFile(home.writeFile("small", "1234"), 4), "1234");
    EXPECT_FALSE(readRegularFile(home.writeFile("large", "12345"), 4));
}

// A local path as GLib writes it as a URI (g_filename_to_uri), the form in which GTK file
// managers hand selections to scripts and actions: every byte but letters, digits and
// "!$&'()*+,-./:=@_~" percent-encoded.
std::string glibFileUri(const std::string& path)
{
    static const std::string kept = "!$&'()*+,-./:=@_~";
    std::string uri = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) && byte < 0x80) {
            uri += c;
        } else if (kept.find(c) != std::string::npos) {
            uri += c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xF];
        }
    }
    return uri;
}

// Names a user may select, each a trap somewhere between a file manager and the helper.
const std::vector<std::string> sixNames = {"take one.wav", "it's.wav",  "100%.wav",
                                           "100%20x.wav",  "é日本.wav", "line\nbreak.wav"};

// Runs the generated Nautilus and Caja scripts with the real shell, as the file managers do: in
// the folder shown, with the selection in the environment (as URIs and as paths, one a line
// each) and as arguments, which they garble.
TEST_F(FileManagerActionsIntegrationTest, selectionScriptsHandOverEveryNameIntact)
{
    const fs::path helper = standInHelper();
    installFileManagerActions(helper, folders());
    struct Script {
        std::string prefix;
        fs::path path;
    };
    const std::vector<Script> scripts = {
        {"NAUTILUS", folders().dataHome / "nautilus/scripts/Create Corvena Playlist"},
        {"CAJA", folders().configHome / "caja/scripts/Create Corvena Playlist"},
    };
    const fs::path shown = home.makeDir("Music/100% done");
    std::vector<std::string> six;
    for (const auto& name : sixNames) {
        six.push_back((shown / name).string());
    }
    std::vector<std::string> awkward = awkwardNames;
    awkward.insert(awkward.end(), six.begin(), six.end());
    // What stock Nautilus 43 and Caja 1.26 pass as arguments for those: the names, with "%"
    // sequences eaten.
    std::vector<std::string> garbled = {"take one.wav", "it's.wav",  "100wav",
                                        "1000x.wav",    "é日本.wav", "line\nbreak.wav"};

    struct Case {
        const char* name;
        std::vector<std::string> selected; // the selection, as the variables list it
        std::string listEnd; // what follows the last line
        std::vector<std::string> arguments;
        std::vector<std::string> expected; // what the helper resolves
    };
    const std::vector<Case> cases = {
        {"the six names", six, "\n", garbled, six},
        {"every awkward name", awkward, "\n", {}, awkward},
        {"a list without its last line break", six, "", garbled, six},
        {"a list with an empty line at its end", six, "\n\n", garbled, six},
        {"no list: run by hand",
         {},
         "",
         {"take one.wav", "../x y.wav"},
         {(shown / "take one.wav").string(), (shown / "../x y.wav").string()}},
    };
    for (const auto& script : scripts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + std::string(" with ") + script.path.string());
            std::string uris;
            std::string paths;
            for (const auto& path : c.selected) {
                uris += (uris.empty() ? "" : "\n") + glibFileUri(path);
                paths += (paths.empty() ? "" : "\n") + path;
            }
            auto env = QProcessEnvironment::systemEnvironment();
            for (const char* kind : {"_SCRIPT_SELECTED_URIS", "_SCRIPT_SELECTED_FILE_PATHS"}) {
                env.remove(QString::fromStdString(script.prefix + kind));
            }
            if (!c.selected.empty()) {
                env.insert(QString::fromStdString(script.prefix + "_SCRIPT_SELECTED_URIS"),
                           QString::fromStdString(uris + c.listEnd));
                env.insert(QString::fromStdString(script.prefix + "_SCRIPT_SELECTED_FILE_PATHS"),
                           QString::fromStdString(paths + c.listEnd));
            }
            QProcess shell;
            shell.setProcessEnvironment(env);
            shell.setWorkingDirectory(QString::fromStdString(shown.string()));
            fs::remove(helper.parent_path() / "args");
            QStringList arguments{QString::fromStdString(script.path.string())};
            for (const auto& argument : c.arguments) {
                arguments << QString::fromStdString(argument);
            }
            shell.start(QStringLiteral("/bin/sh"), arguments);
            ASSERT_TRUE(shell.waitForFinished(10'000));
            EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
            auto recorded = recordedArguments(helper);
            ASSERT_FALSE(recorded.empty());
            EXPECT_EQ(recorded.front(), "create-playlist");
            recorded.erase(recorded.begin());
            EXPECT_EQ(absoluteSelection(recorded, shown), c.expected);
        }
    }
}

// The desktop-entry Exec rules: arguments split at spaces, double quotes with a backslash before " ` $ or a backslash
// inside, "%%" a percent sign, "%F" one argument per file.
std::vector<std::string> desktopExec(const std::string& exec, const std::vector<std::string>& files)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            inArgument = true;
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size()) {
                    ++i;
                } else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                    ++i;
                }
                current += exec[i];
            }
        } else if (c == ' ') {
            if (inArgument) {
                arguments.push_back(current);
            }
            current.clear();
            inArgument = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == 'F') {
                arguments.insert(arguments.end(), files.begin(), files.end());
            } else if (code == '%') {
                current += '%';
                inArgument = true;
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) {
        arguments.push_back(current);
    }
    return arguments;
}

// `command` with its field codes expanded as Nemo, Caja and Thunar do: "%%" a percent sign,
// `selection` (a code such as 'F') the selection as given; the line may hold no other code.
std::string expandedFieldCodes(const std::string& command, char selection, const std::string& files)
{
    std::string line;
    int selections = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] != '%') {
            line += command[i];
            continue;
        }
        EXPECT_LT(i + 1, command.size()) << command;
        const char code = i + 1 < command.size() ? command[++i] : '%';
        EXPECT_TRUE(code == '%' || code == selection) << "field code %" << code << " in " << command;
        line += code == '%' ? std::string("%") : files;
        selections += code == selection ? 1 : 0;
    }
    EXPECT_EQ(selections, 1) << command;
    return line;
}

// A command line split as GLib's g_shell_parse_argv does: words at unquoted blanks; single
// quotes literal; in double quotes a backslash escapes only '"', '\', '`', '$' and a line break;
// outside quotes a backslash escapes any character. No expansion of any kind.
std::vector<std::string> glibShellSplit(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            for (++i; i < line.size() && line[i] != '\''; ++i) {
                word += line[i];
            }
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()
                    && std::string_view("\"\\`$\n").find(line[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                word += line[i];
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

TEST_F(FileManagerActionsIntegrationTest, everyFileManagerCommandHandsOverEveryNameIntact)
{
    const fs::path helper = standInHelper();
    installFileManagerActions(helper, folders());
    const auto data = folders().dataHome;

    // Dolphin runs its Exec line by the desktop-entry rules, no shell involved.
    const std::string dolphin = readFile(data / "kio/servicemenus/corvena-connect.desktop");
    EXPECT_EQ(keyFileValue(dolphin, "Name", 0), "Add to Corvena");
    EXPECT_EQ(keyFileValue(dolphin, "Name", 1), "Create Corvena Playlist");
    const auto argv = desktopExec(keyFileValue(dolphin, "Exec", 0), awkwardNames);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.front(), helper.string());
    QProcess direct;
    direct.start(QString::fromStdString(argv.front()), [&] {
        QStringList rest;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            rest << QString::fromStdString(argv[i]);
        }
        return rest;
    }());
    ASSERT_TRUE(direct.waitForFinished(10'000));
    std::vector<std::string> expected{"add-to"};
    expected.insert(expected.end(), awkwardNames.begin(), awkwardNames.end());
    EXPECT_EQ(recordedArguments(helper), expected);

    // Caja and Thunar put each selected path in shell quotes in place of %F and split the line
    // by shell rules; the real shell stands in for that split here.
    std::string quotedFiles;
    for (const auto& name : awkwardNames) {
        quotedFiles += (quotedFiles.empty() ? "" : " ") + shellQuoted(name);
    }
    QXmlStreamReader thunar(QString::fromStdString(readFile(uca())));
    std::string thunarCommand;
    while (!thunar.atEnd() && thunarCommand.empty()) {
        if (thunar.readNext() == QXmlStreamReader::StartElement && thunar.name() == QStringLiteral("command")) {
            thunarCommand = thunar.readElementText().toStdString();
        }
    }
    const std::map<std::string, std::string> commands = {
        {"Caja", keyFileValue(readFile(data / "file-manager/actions/corvena-connect-add-to.desktop"), "Exec")},
        {"Thunar", thunarCommand},
    };
    for (const auto& [manager, command] : commands) {
        SCOPED_TRACE(manager);
        fs::remove(helper.parent_path() / "args");
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QString::fromStdString(expandedFieldCodes(command, 'F', quotedFiles))});
        ASSERT_TRUE(shell.waitForFinished(10'000));
        EXPECT_EQ(recordedArguments(helper), expected);
    }

    // Nemo puts each selected URI, as it is, in the quotes the action asks for in place of %U
    // and splits the line as GLib does (g_shell_parse_argv), with no shell.
    const std::string nemo = readFile(data / "nemo/actions/corvena-connect-add-to.nemo_action");
    ASSERT_EQ(keyFileValue(nemo, "Quote"), "double");
    std::vector<std::string> names = awkwardNames;
    names.push_back("/music/line\nbreak \"100%20\".wav");
    std::string quotedUris;
    for (const auto& name : names) {
        quotedUris += (quotedUris.empty() ? "\"" : " \"") + glibFileUri(name) + "\"";
    }
    auto nemoArguments = glibShellSplit(expandedFieldCodes(keyFileValue(nemo, "Exec"), 'U', quotedUris));
    ASSERT_GE(nemoArguments.size(), 2u);
    EXPECT_EQ(nemoArguments[0], helper.string());
    EXPECT_EQ(nemoArguments[1], "add-to");
    nemoArguments.erase(nemoArguments.begin(), nemoArguments.begin() + 2);
    EXPECT_EQ(absoluteSelection(nemoArguments, "/"), names);
}

} // namespace
} // namespace cc::platform::linux_backend
