// The user defaults in a real QSettings file, and the settings store over them.
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/TempDir.h"
#include "Platform/Linux/Desktop/QSettingsUserDefaults.h"
#include "Platform/Uuid.h"
#include "Support/ChildMain.h"
#include "Support/ChildTestProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using cc::platform::Date;
using cc::platform::linux_backend::QSettingsUserDefaults;

// QSettings reads XDG_CONFIG_HOME once, at its first use in the process: point it at a
// folder of our own before main runs. A child started by these tests inherits the parent's.
const cc::doubles::TempDir& configHome()
{
    static const cc::doubles::TempDir folder;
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

Date atMilliseconds(std::int64_t ms)
{
    return Date(std::chrono::milliseconds(ms));
}

class QSettingsUserDefaultsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configHomeSet);
        std::filesystem::remove(settingsFile());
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
        defaults.setString("cc_debug_base_url", text);
        defaults.setDate("updateChecker_lastCheckDate", when);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(settingsFile()));

    QSettingsUserDefaults fresh;
    EXPECT_EQ(fresh.data("settingsStore_v1"), binary);
    EXPECT_EQ(fresh.data("empty"), "");
    EXPECT_EQ(fresh.string("cc_debug_base_url"), text);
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
    for (const char* damaged : {"settingsStore_v1=@ByteArray({\"corvenaFolders\":[{)\n",
                                "settingsStore_v1={\"corvenaFolders\":[]}\n"}) {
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
        EXPECT_EQ(defaults.data(cc::SettingsStore::key), R"({"corvenaFolders":[],"projectsRootPath":"/home/me/Projects"})");
    }
}

} // namespace
