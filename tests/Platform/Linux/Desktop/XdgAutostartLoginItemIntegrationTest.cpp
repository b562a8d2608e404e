// The login item as a real autostart entry in a temporary configuration folder.
#include "Support/TempDir.h"
#include "Platform/Linux/Desktop/XdgAutostartLoginItem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using cc::platform::linux_backend::desktopExecArgument;
using cc::platform::linux_backend::XdgAutostartLoginItem;
using cc::testsupport::readFile;
using cc::testsupport::TempDir;

TEST(DesktopExecArgumentTest, quotesAndEscapesAsDesktopEntriesRequire)
{
    struct Case {
        std::string argument;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/corvena-connect", "/usr/bin/corvena-connect"},
        {"/opt/My Apps/corvena-connect", R"("/opt/My Apps/corvena-connect")"},
        {"/opt/it's/cc", R"("/opt/it's/cc")"},
        {R"(/opt/"q"/cc)", R"("/opt/\\"q\\"/cc")"},
        {"/opt/$HOME/`x`/cc", R"("/opt/\\$HOME/\\`x\\`/cc")"},
        {R"(/opt/back\slash/cc)", R"("/opt/back\\\\slash/cc")"},
        {"/opt/100%/cc", "/opt/100%%/cc"},
        {"/opt/100% sure/cc", R"("/opt/100%% sure/cc")"},
        {"/opt/new\nline/cc", R"("/opt/new\nline/cc")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopExecArgument(c.argument), c.written) << c.argument;
    }
}

class XdgAutostartLoginItemIntegrationTest : public ::testing::Test {
protected:
    std::filesystem::path autostart() const { return config.path() / "autostart"; }
    TempDir config;
};

TEST_F(XdgAutostartLoginItemIntegrationTest, registerWritesTheEntryAndUnregisterRemovesIt)
{
    XdgAutostartLoginItem item(autostart(), "/opt/Corvena Connect/bin/corvena-connect");
    EXPECT_FALSE(item.isEnabled());

    ASSERT_TRUE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.entryPath(), autostart() / "com.corvena.CorvenaConnect.desktop");
    const std::string entry = readFile(item.entryPath());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nName=Corvena Connect\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=\"/opt/Corvena Connect/bin/corvena-connect\"\n"), std::string::npos) << entry;
    // Keys desktops honour to start or skip an entry.
    EXPECT_NE(entry.find("\nHidden=false\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.corvena.CorvenaConnect\n"), std::string::npos) << entry;

    ASSERT_TRUE(item.registerItem()) << "registering again replaces the entry";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(autostart()), {}), 1) << "no temporary file is left";

    ASSERT_TRUE(item.unregisterItem());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_TRUE(item.unregisterItem()) << "nothing to remove is no failure";
}

TEST_F(XdgAutostartLoginItemIntegrationTest, registerFailsWhenTheEntryCannotBeWritten)
{
    config.writeFile("autostart", "a file where the folder belongs");
    XdgAutostartLoginItem blocked(autostart(), "/usr/bin/corvena-connect");
    EXPECT_FALSE(blocked.registerItem());
    EXPECT_FALSE(blocked.isEnabled());

    XdgAutostartLoginItem unknownExecutable(config.path() / "other", "");
    EXPECT_FALSE(unknownExecutable.registerItem());
    EXPECT_FALSE(unknownExecutable.isEnabled());
}

TEST_F(XdgAutostartLoginItemIntegrationTest, standardItemStartsThisExecutableFromTheConfigFolder)
{
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    XdgAutostartLoginItem item;
    if (previous != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }

    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.entryPath(), autostart() / "com.corvena.CorvenaConnect.desktop");
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_NE(readFile(item.entryPath()).find("\nExec=" + desktopExecArgument(self.string()) + "\n"),
              std::string::npos);
    EXPECT_TRUE(item.isEnabled());
}

} // namespace

// A desktop's own startup settings switch an entry off by a key and keep the file: the switch
// then shows off.
TEST_F(XdgAutostartLoginItemIntegrationTest, anEntrySwitchedOffByTheDesktopCountsAsOff)
{
    struct Case {
        const char* content;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nType=Application\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\r\nHidden = true\r\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nHidden=true\nHidden=false\n", true},
        {"[Desktop Entry]\n[Desktop Action x]\nHidden=true\n", true},
        {"Hidden=true\n[Desktop Entry]\n", true},
        {"", true},
    };
    XdgAutostartLoginItem item(autostart(), "/usr/bin/corvena-connect");
    std::filesystem::create_directories(autostart());
    for (const auto& c : cases) {
        std::ofstream(item.entryPath(), std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(item.isEnabled(), c.enabled) << c.content;
    }
    // Switching on writes an entry that starts.
    ASSERT_TRUE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
}
