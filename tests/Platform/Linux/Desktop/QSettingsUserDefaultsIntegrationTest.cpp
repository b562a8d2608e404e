// The user defaults in a real QSettings file, and the settings store over them.
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/RecordingLog.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Support/TempDir.h"
#include "Support/TmpfsMount.h"
#include "Platform/Linux/Desktop/QSettingsUserDefaults.h"
#include "Platform/Portable/Uuid.h"
#include "Support/ChildMain.h"
#include "Support/ChildTestProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using cc::platform::Date;
using cc::platform::linux_backend::QSettingsUserDefaults;

// QSettings reads XDG_CONFIG_HOME once, at its first use in the process: point it at a
// folder of our own before main runs. A child started by these tests inherits the parent's.
const cc::testsupport::TempDir& configHome()
{
    static const cc::testsupport::TempDir folder;
    return folder;
}
const bool configHomeSet = [] {
    if (std::getenv("CC_TEST_CHILD") == nullptr) {
        setenv("XDG_CONFIG_HOME", configHome().str().c_str(), 1);
    }
    return true;
}();

std::filesystem::path settingsFile()
{
    return configHome().path() / "Corvena" / "Corvena Connect.conf";
}

// Sets a value and dies at once, without destructors or the event loop running.
int writeAndCrash(int&, char**)
{
    QSettingsUserDefaults defaults;
    defaults.setString("written-before-crash", "yes");
    ::_exit(0);
}
const bool registered = cc::testsupport::registerChildMain("settings-write-and-crash", &writeAndCrash);

// As user "nobody", changes a setting whose file it cannot read: the value stays in memory.
int changeUnreadable(int&, char**)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        return 77;
    }
    QSettingsUserDefaults defaults;
    defaults.setData("settingsStore_v1", "ours");
    const bool kept = defaults.hasUnsavedChanges() && defaults.data("settingsStore_v1") == "ours";
    std::printf("kept in memory: %s\n", kept ? "yes" : "no");
    return kept ? 0 : 1;
}
const bool registeredUnreadable = cc::testsupport::registerChildMain("settings-unreadable", &changeUnreadable);

Date atMilliseconds(std::int64_t ms)
{
    return Date(std::chrono::milliseconds(ms));
}

class QSettingsUserDefaultsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configHomeSet);
        std::filesystem::remove_all(settingsFile().parent_path());
    }

    void writeByHand(const std::string& contents)
    {
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << contents;
    }
};

TEST_F(QSettingsUserDefaultsIntegrationTest, valuesComeBackFromTheFileInAFreshInstance)
{
    const std::string binary("{\"a\":\"\\/x\"}\n\0\xff\xfe@ByteArray(=;#", 28);
    const std::string text = "“Bounces” … → — ● ○ @start, with comma; and = sign ";
    const Date when = atMilliseconds(1'717'171'717'123);
    {
        QSettingsUserDefaults defaults;
        EXPECT_EQ(defaults.fileName(), settingsFile().string());
        defaults.setData("settingsStore_v1", binary);
        defaults.setData("empty", "");
        defaults.setString("lastTitle", text);
        defaults.setDate("updateChecker_lastCheckDate", when);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(settingsFile()));

    QSettingsUserDefaults fresh;
    EXPECT_EQ(fresh.data("settingsStore_v1"), binary);
    EXPECT_EQ(fresh.data("empty"), "");
    EXPECT_EQ(fresh.string("lastTitle"), text);
    EXPECT_EQ(fresh.date("updateChecker_lastCheckDate"), when);
}

TEST_F(QSettingsUserDefaultsIntegrationTest, valueOfAnotherTypeReadsAsNone)
{
    QSettingsUserDefaults defaults;
    defaults.setData("data", "bytes");
    defaults.setString("string", "text");
    defaults.setDate("date", atMilliseconds(1'000));

    EXPECT_EQ(defaults.string("data"), std::nullopt);
    EXPECT_EQ(defaults.date("data"), std::nullopt);
    EXPECT_EQ(defaults.data("string"), std::nullopt);
    EXPECT_EQ(defaults.date("string"), std::nullopt);
    EXPECT_EQ(defaults.data("date"), std::nullopt);
    EXPECT_EQ(defaults.string("date"), std::nullopt);
    EXPECT_EQ(defaults.data("missing"), std::nullopt);
    EXPECT_EQ(defaults.string("missing"), std::nullopt);
    EXPECT_EQ(defaults.date("missing"), std::nullopt);
}

TEST_F(QSettingsUserDefaultsIntegrationTest, linesWrittenByHandAreStringsNeverData)
{
    writeByHand("[General]\n"
                "cc_debug_base_url=https://staging.example.test\n"
                "settingsStore_v1={\"corvenaFolders\":[]}\n"
                "bytes=@ByteArray(abc)\n"
                "when=2024-05-31T12:00:00Z\n");
    QSettingsUserDefaults defaults;

    EXPECT_EQ(defaults.string("cc_debug_base_url"), "https://staging.example.test");
    EXPECT_EQ(defaults.data("settingsStore_v1"), std::nullopt);
    EXPECT_EQ(defaults.data("bytes"), "abc");
    EXPECT_EQ(defaults.string("bytes"), std::nullopt);
    EXPECT_EQ(defaults.date("when"), std::nullopt);
}

TEST_F(QSettingsUserDefaultsIntegrationTest, changeIsOnDiskWhenTheSetterReturns)
{
    {
        QSettingsUserDefaults defaults;
        defaults.setString("first", "1");
    }
    struct stat before {};
    ASSERT_EQ(::stat(settingsFile().c_str(), &before), 0);

    cc::testsupport::ChildTestProcess child("settings-write-and-crash", {});
    ASSERT_EQ(child.waitForExit(), 0) << child.standardError();

    QSettingsUserDefaults fresh;
    EXPECT_EQ(fresh.string("written-before-crash"), "yes");
    EXPECT_EQ(fresh.string("first"), "1");
    struct stat after {};
    ASSERT_EQ(::stat(settingsFile().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written to a new file renamed over the old one";
}

TEST_F(QSettingsUserDefaultsIntegrationTest, settingsStorePersistsThroughTheRealFile)
{
    const cc::CorvenaFolder folder{cc::platform::Uuid::random(), "Mixes", "/home/me/Corvena/Mixes"};
    {
        QSettingsUserDefaults defaults;
        cc::SettingsStore store(defaults);
        store.addFolder(folder);
        store.setAlwaysWatchPath("/home/me/Bounces");
    }
    {
        QSettingsUserDefaults defaults;
        const cc::SettingsStore store(defaults);
        EXPECT_EQ(store.corvenaFolders(), std::vector{folder});
        EXPECT_EQ(store.alwaysWatchPath(), "/home/me/Bounces");
        EXPECT_EQ(store.projectsRootPath(), std::nullopt);
    }

    // Damaged by hand: unreadable JSON, or text where data belongs.
    for (const char* damaged :
         {"settingsStore_v1=@ByteArray({\"corvenaFolders\":[{)\n", "settingsStore_v1={\"corvenaFolders\":[]}\n"}) {
        SCOPED_TRACE(damaged);
        writeByHand(std::string("[General]\n") + damaged);
        {
            QSettingsUserDefaults defaults;
            cc::SettingsStore store(defaults);
            EXPECT_TRUE(store.corvenaFolders().empty());
            EXPECT_EQ(store.alwaysWatchPath(), std::nullopt);
            store.setProjectsRootPath("/home/me/Projects");
        }
        QSettingsUserDefaults defaults;
        const cc::SettingsStore store(defaults);
        EXPECT_TRUE(store.corvenaFolders().empty());
        EXPECT_EQ(store.projectsRootPath(), "/home/me/Projects");
        EXPECT_EQ(defaults.data(cc::SettingsStore::key),
                  R"({"corvenaFolders":[],"projectsRootPath":"/home/me/Projects"})");
    }
}

std::string fileText()
{
    return cc::testsupport::readFile(settingsFile());
}

// The copies kept beside the settings file.
std::vector<std::filesystem::path> keptCopies()
{
    std::vector<std::filesystem::path> copies;
    for (const auto& name : cc::testsupport::entryNames(settingsFile().parent_path())) {
        if (name.starts_with("Corvena Connect.conf.unreadable-")) {
            copies.push_back(settingsFile().parent_path() / name);
        }
    }
    return copies;
}

TEST_F(QSettingsUserDefaultsIntegrationTest, aValueTheStoreCannotReadIsKeptAsideBeforeTheFirstSaveOverIt)
{
    // Hand-edited: two good folders, one whose id is no UUID, and the always-watch folder
    // (the JSON as QSettings quotes it, each '"' as '\"').
    const std::string good = R"({\"id\":\"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F\",\"name\":\"A\",\"path\":\"/a\"})";
    const std::string bad = R"({\"id\":\"masters\",\"name\":\"M\",\"path\":\"/m\"})";
    const std::string original = "[General]\ncc_debug_base_url=https://staging.example.test\n"
                                 R"(settingsStore_v1="@ByteArray({\"corvenaFolders\":[)"
        + good + "," + bad + "," + good + R"x(],\"alwaysWatchPath\":\"/home/me/Exports\"})")x" + "\n";
    writeByHand(original);
    cc::doubles::RecordingUserNotifications notifications;
    {
        QSettingsUserDefaults defaults;
        ASSERT_TRUE(defaults.data(cc::SettingsStore::key)) << "the value is data; only the store cannot read it";
        cc::SettingsStore store(defaults);
        store.setUserNotifications(&notifications);
        EXPECT_TRUE(store.corvenaFolders().empty());
        EXPECT_TRUE(keptCopies().empty()) << "nothing is kept before a save needs it";

        store.addFolder({cc::platform::Uuid::random(), "New", "/home/me/New"});
        store.setProjectsRootPath("/home/me/Projects");
    }
    const auto copies = keptCopies();
    ASSERT_EQ(copies.size(), 1U) << "one copy, before the first save";
    EXPECT_EQ(cc::testsupport::readFile(copies[0]), original);
    EXPECT_THAT(copies[0].filename().string(),
                testing::MatchesRegex("Corvena Connect\\.conf\\.unreadable-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}"));
    struct stat info {};
    ASSERT_EQ(::stat(copies[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(notifications.requests().size(), 1U);
    EXPECT_NE(notifications.requests()[0].body.find(copies[0].string()), std::string::npos)
        << notifications.requests()[0].body;
    EXPECT_EQ(notifications.requests()[0].fileToShow, copies[0].string());

    // The new settings are saved, and the hand-typed line is left as it was.
    QSettingsUserDefaults defaults;
    const cc::SettingsStore store(defaults);
    EXPECT_EQ(store.corvenaFolders().size(), 1U);
    EXPECT_EQ(store.projectsRootPath(), "/home/me/Projects");
    EXPECT_EQ(store.debugBaseURLOverride(), "https://staging.example.test");

    // Damaged again at a later start: a second copy of its own, the first left alone.
    writeByHand(original);
    {
        QSettingsUserDefaults again;
        cc::SettingsStore damaged(again);
        damaged.setAlwaysWatchPath("/w");
    }
    const auto both = keptCopies();
    ASSERT_EQ(both.size(), 2U);
    for (const auto& copy : both) {
        EXPECT_EQ(cc::testsupport::readFile(copy), original) << copy;
    }
}

TEST_F(QSettingsUserDefaultsIntegrationTest, theOverrideIsReadAsTypedAndItsLineSurvivesEverySave)
{
    struct Row {
        std::string typed; // the text after "=" on the line
        std::string reads;
    };
    const std::vector<Row> rows = {
        {"https://s.test/?a=1,2", "https://s.test/?a=1,2"},
        {"https://s.test/x?a=1;v=2", "https://s.test/x?a=1;v=2"},
        {"\"https://s.test/\"", "\"https://s.test/\""},
        {"  https://s.test/ \t", "https://s.test/"},
        {"https://s.test/#frag\r", "https://s.test/#frag"},
        {"@ByteArray(x), y", "@ByteArray(x), y"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        const std::string line = "cc_debug_base_url=" + row.typed;
        writeByHand("[General]\n" + line + "\nother=kept\n\n[Section]\nkey=value\n");
        {
            QSettingsUserDefaults defaults;
            EXPECT_EQ(defaults.string("cc_debug_base_url"), row.reads);
            defaults.setData("settingsStore_v1", "{\"corvenaFolders\":[]}");
            defaults.setString("cc_debug_base_url", "https://written.test"); // never written
            defaults.setDate("updateChecker_lastCheckDate", atMilliseconds(5'000));
            EXPECT_FALSE(defaults.hasUnsavedChanges());
            EXPECT_EQ(defaults.string("cc_debug_base_url"), row.reads);
        }
        const std::string text = fileText();
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("written.test"), std::string::npos) << text;

        QSettingsUserDefaults fresh;
        EXPECT_EQ(fresh.string("cc_debug_base_url"), row.reads);
        EXPECT_EQ(fresh.data("settingsStore_v1"), "{\"corvenaFolders\":[]}");
        EXPECT_EQ(fresh.string("other"), "kept");
        EXPECT_EQ(fresh.string("Section/key"), "value");
        EXPECT_EQ(fresh.date("updateChecker_lastCheckDate"), atMilliseconds(5'000));
    }

    // Absent, or only in another section: no override. Typed while the app runs: read at once.
    writeByHand("[Other]\ncc_debug_base_url=https://elsewhere.test\n");
    QSettingsUserDefaults defaults;
    EXPECT_EQ(defaults.string("cc_debug_base_url"), std::nullopt);
    writeByHand("[General]\ncc_debug_base_url=https://first.test\ncc_debug_base_url=https://later.test\n");
    EXPECT_EQ(defaults.string("cc_debug_base_url"), "https://later.test");
    defaults.setString("x", "1");
    EXPECT_NE(fileText().find("cc_debug_base_url=https://first.test\ncc_debug_base_url=https://later.test\n"),
              std::string::npos);
}

TEST_F(QSettingsUserDefaultsIntegrationTest, theOverrideLineSurvivesSavesWhateverTheLineEnds)
{
    // Line ends as QSettings reads them; the last row leaves the override on a last line
    // without an end.
    const std::pair<const char*, bool> rows[] = {{"\n", false}, {"\r\n", false}, {"\r", false}, {"\r", true}};
    for (const auto& [end, lastLine] : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)) + (lastLine ? " last" : ""));
        const std::string e = end;
        const std::string line = "cc_debug_base_url=https://staging.example.test/?a=1";
        writeByHand(lastLine ? "[General]" + e + "other=kept" + e + line
                             : "[General]" + e + line + e + "other=kept" + e + e + "[Section]" + e + "key=value" + e);
        {
            QSettingsUserDefaults defaults;
            EXPECT_EQ(defaults.string("cc_debug_base_url"), "https://staging.example.test/?a=1");
            EXPECT_EQ(defaults.string("other"), "kept");
            defaults.setData("settingsStore_v1", "{\"corvenaFolders\":[]}");
            defaults.setString("after", "the first save");
            EXPECT_FALSE(defaults.hasUnsavedChanges());
        }
        EXPECT_NE(fileText().find(line + (lastLine ? "\n" : e)), std::string::npos) << fileText();
        QSettingsUserDefaults fresh;
        EXPECT_EQ(fresh.string("cc_debug_base_url"), "https://staging.example.test/?a=1");
        EXPECT_EQ(fresh.string("other"), "kept");
        EXPECT_EQ(fresh.string("after"), "the first save");
        EXPECT_EQ(fresh.data("settingsStore_v1"), "{\"corvenaFolders\":[]}");
        if (!lastLine) {
            EXPECT_EQ(fresh.string("Section/key"), "value");
        }
    }
}

// The settings file follows the rule of every file the app writes for the user: written
// through a link of the user's own (dotfiles kept as links stay links), never in place of
// another user's file or link.
TEST_F(QSettingsUserDefaultsIntegrationTest, aLinkOfTheUsersOwnIsWrittenThroughAndAnotherUsersFileIsLeftAlone)
{
    namespace fs = std::filesystem;
    const cc::testsupport::TempDir elsewhere;
    fs::create_directories(settingsFile().parent_path());
    const auto dotfile = elsewhere.writeFile("dotfiles/corvena.conf", "[General]\nkept=1\n");
    fs::create_symlink(dotfile, settingsFile());
    {
        QSettingsUserDefaults defaults;
        EXPECT_EQ(defaults.string("kept"), "1");
        defaults.setString("added", "2");
        EXPECT_FALSE(defaults.hasUnsavedChanges());
    }
    EXPECT_TRUE(fs::is_symlink(settingsFile()));
    EXPECT_EQ(QSettingsUserDefaults().string("added"), "2");
    EXPECT_NE(cc::testsupport::readFile(dotfile).find("added=2"), std::string::npos);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's file needs root to make";
    }
    const auto foreign = elsewhere.writeFile("nobody/their.conf", "[General]\ntheirs=1\n");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    fs::remove(settingsFile());
    fs::create_symlink(foreign, settingsFile());
    cc::doubles::RecordingLog log;
    QSettingsUserDefaults defaults;
    EXPECT_EQ(defaults.string("theirs"), std::nullopt) << "another user's file is not read as the settings";
    defaults.setString("mine", "in memory");
    EXPECT_TRUE(defaults.hasUnsavedChanges());
    EXPECT_TRUE(log.has(cc::platform::LogCategory::settings, {settingsFile().string() + " could not be saved"}));
    EXPECT_TRUE(fs::is_symlink(settingsFile()));
    EXPECT_EQ(cc::testsupport::readFile(foreign), "[General]\ntheirs=1\n");
}

// A settings file far larger than any the app writes is not read: it is kept aside, said in
// the log, and the settings start anew.
TEST_F(QSettingsUserDefaultsIntegrationTest, aFileLargerThanSettingsAreIsKeptAsideUnread)
{
    namespace fs = std::filesystem;
    writeByHand("[General]\nold=1\n");
    fs::resize_file(settingsFile(), std::uintmax_t{1} << 30);
    cc::doubles::RecordingLog log;
    QSettingsUserDefaults defaults;
    EXPECT_EQ(defaults.string("old"), std::nullopt);
    EXPECT_TRUE(log.has(cc::platform::LogCategory::settings,
                        {settingsFile().string() + " is larger than 8 MB", "kept as", "start anew"}));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(settingsFile().parent_path())) {
        if (entry.path().filename().string().starts_with("Corvena Connect.conf.unreadable-")) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(fs::file_size(kept.front()), std::uintmax_t{1} << 30);
    defaults.setString("new", "saved");
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    EXPECT_LT(fs::file_size(settingsFile()), 1000U);
}

TEST_F(QSettingsUserDefaultsIntegrationTest, aFolderOrPipeInPlaceOfTheFileKeepsTheValuesInMemoryUntilASaveCan)
{
    std::filesystem::create_directories(settingsFile() / "inside");
    cc::doubles::RecordingLog log;
    QSettingsUserDefaults defaults;
    EXPECT_EQ(defaults.data("settingsStore_v1"), std::nullopt);
    EXPECT_TRUE(
        log.has(cc::platform::LogCategory::settings, {settingsFile().string() + " could not be read", "in memory"}));
    defaults.setData("settingsStore_v1", "kept in memory");
    EXPECT_TRUE(defaults.hasUnsavedChanges());
    EXPECT_TRUE(
        log.has(cc::platform::LogCategory::settings, {settingsFile().string() + " could not be saved", "in memory"}));
    EXPECT_EQ(defaults.data("settingsStore_v1"), "kept in memory");
    EXPECT_TRUE(std::filesystem::is_directory(settingsFile() / "inside")) << "the folder is left alone";

    // A pipe in its place is not opened (that would wait for a writer forever).
    std::filesystem::remove_all(settingsFile());
    ASSERT_EQ(::mkfifo(settingsFile().c_str(), 0600), 0);
    QSettingsUserDefaults withPipe;
    withPipe.setString("pipe", "in memory");
    EXPECT_TRUE(withPipe.hasUnsavedChanges());
    EXPECT_EQ(withPipe.string("cc_debug_base_url"), std::nullopt);

    std::filesystem::remove_all(settingsFile());
    defaults.setString("next", "change");
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    QSettingsUserDefaults fresh;
    EXPECT_EQ(fresh.data("settingsStore_v1"), "kept in memory");
    EXPECT_EQ(fresh.string("next"), "change");
}

TEST_F(QSettingsUserDefaultsIntegrationTest, aFileThatCannotBeReadIsNeverOverwritten)
{
    const std::string theirs = "[General]\nsettingsStore_v1=@ByteArray(theirs)\n";
    writeByHand(theirs);
    namespace perms = std::filesystem;
    if (::geteuid() == 0) {
        // Root reads every file: the attempt runs in a child that gives up root.
        perms::permissions(configHome().path(), perms::perms::owner_all | perms::perms::others_exec,
                           perms::perm_options::replace);
        perms::permissions(settingsFile().parent_path(), perms::perms::all, perms::perm_options::replace);
        // Writable but not readable for the child: only the refusal keeps the file.
        perms::permissions(settingsFile(),
                           perms::perms::owner_read | perms::perms::owner_write | perms::perms::others_write,
                           perms::perm_options::replace);
        cc::testsupport::ChildTestProcess child("settings-unreadable", {});
        const auto status = child.waitForExit();
        perms::permissions(configHome().path(), perms::perms::owner_all, perms::perm_options::replace);
        ASSERT_NE(status, 77) << "could not give up root: " << child.standardError();
        EXPECT_EQ(status, 0) << child.standardOutput() << child.standardError();
        EXPECT_EQ(fileText(), theirs);
        return;
    }
    perms::permissions(settingsFile(), perms::perms::owner_write, perms::perm_options::replace);
    QSettingsUserDefaults defaults;
    defaults.setData("settingsStore_v1", "ours");
    EXPECT_TRUE(defaults.hasUnsavedChanges());
    EXPECT_EQ(defaults.data("settingsStore_v1"), "ours");

    perms::permissions(settingsFile(), perms::perms::owner_read | perms::perms::owner_write);
    EXPECT_EQ(fileText(), theirs);
    defaults.setString("next", "1");
    EXPECT_FALSE(defaults.hasUnsavedChanges()) << "saved once the file could be read";
    QSettingsUserDefaults fresh;
    EXPECT_EQ(fresh.data("settingsStore_v1"), "ours");
}

TEST_F(QSettingsUserDefaultsIntegrationTest, savesWithoutAUsableTemporaryFolderAndLeavesNoScratchBehind)
{
    const char* saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved ? saved : "";
    setenv("TMPDIR", "/nonexistent/corvena-tmp", 1);
    {
        QSettingsUserDefaults defaults;
        defaults.setData("settingsStore_v1", "saved anyway");
        EXPECT_FALSE(defaults.hasUnsavedChanges());
    }
    QSettingsUserDefaults fresh;
    EXPECT_EQ(fresh.data("settingsStore_v1"), "saved anyway");
    if (saved) {
        setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(cc::testsupport::entryNames(settingsFile().parent_path()),
              std::vector<std::string>{"Corvena Connect.conf"});
}

// Fills the disk at `folder` up to the last byte.
void fill(const std::filesystem::path& folder)
{
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
    std::ofstream one(folder / "filler-bytes", std::ios::binary);
    while (one.put('x') && one.flush()) {
    }
}

TEST_F(QSettingsUserDefaultsIntegrationTest, aFullDiskKeepsTheOldFileWholeAndTheNewValuesForTheNextSave)
{
    const cc::testsupport::TmpfsMount disk(settingsFile().parent_path(), "size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    {
        QSettingsUserDefaults defaults;
        defaults.setString("before", "the disk filled");
    }
    const std::string before = fileText();
    fill(disk.path());

    QSettingsUserDefaults defaults;
    defaults.setData("settingsStore_v1", std::string(16'000, 'j'));
    EXPECT_TRUE(defaults.hasUnsavedChanges());
    EXPECT_TRUE(defaults.data("settingsStore_v1") == std::string(16'000, 'j')) << "kept in memory";
    EXPECT_EQ(fileText(), before) << "the old file is whole";
    EXPECT_THAT(cc::testsupport::entryNames(settingsFile().parent_path()),
                testing::ElementsAre("Corvena Connect.conf", "filler", "filler-bytes"))
        << "no temporary file is left behind";

    std::filesystem::remove(disk.path() / "filler");
    std::filesystem::remove(disk.path() / "filler-bytes");
    defaults.setString("after", "space came back");
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    QSettingsUserDefaults fresh;
    EXPECT_TRUE(fresh.data("settingsStore_v1") == std::string(16'000, 'j'));
    EXPECT_EQ(fresh.string("before"), "the disk filled");
    EXPECT_EQ(fresh.string("after"), "space came back");
}

} // namespace
