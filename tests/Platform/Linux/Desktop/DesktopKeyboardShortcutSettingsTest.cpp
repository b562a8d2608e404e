// Which program opens the keyboard-shortcut settings of each desktop, picked by the
// XDG_CURRENT_DESKTOP value as desktops set it.
#include "Platform/Linux/Desktop/DesktopKeyboardShortcutSettings.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using cc::platform::linux_backend::CommandLine;
using cc::platform::linux_backend::DesktopKeyboardShortcutSettings;
using cc::platform::linux_backend::keyboardShortcutCommands;

TEST(DesktopKeyboardShortcutSettingsTest, eachKnownDesktopOpensItsOwnSettingsAndOthersNone)
{
    struct Case {
        std::string currentDesktop;
        std::vector<CommandLine> commands;
    };
    const std::vector<Case> cases = {
        {"GNOME", {{"gnome-control-center", "keyboard"}}},
        {"ubuntu:GNOME", {{"gnome-control-center", "keyboard"}}},
        {"X-Cinnamon", {{"cinnamon-settings", "keyboard"}}},
        {"Budgie:GNOME", {{"budgie-control-center", "keyboard"}, {"gnome-control-center", "keyboard"}}},
        {"MATE", {{"mate-keybinding-properties"}}},
        {"XFCE", {{"xfce4-keyboard-settings"}}},
        {"xfce", {{"xfce4-keyboard-settings"}}},
        {"KDE", {{"systemsettings", "kcm_keys"}, {"systemsettings5", "kcm_keys"}}},
        {"LXQt", {{"lxqt-config-globalkeyshortcuts"}}},
        {"sway", {}},
        {"", {}},
        {"::", {}},
        {"GNOMEish", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyboardShortcutCommands(c.currentDesktop), c.commands) << c.currentDesktop;
    }
}

TEST(DesktopKeyboardShortcutSettingsTest, anUnknownDesktopOpensNothing)
{
    EXPECT_FALSE(DesktopKeyboardShortcutSettings("sway").open());
    EXPECT_FALSE(DesktopKeyboardShortcutSettings("").open());
}

} // namespace

namespace {

// The key Nautilus gives "Add to Corvena", as its scripts-accels file says, and the sentence
// the quick-copy section shows with it.
TEST(DesktopKeyboardShortcutSettingsTest, theFileManagersKeyIsReadAsAPersonWritesIt)
{
    using cc::platform::linux_backend::nautilusAddToKey;
    using cc::platform::linux_backend::quickCopySetUpSentence;
    struct Case {
        std::string content;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"<Control><Alt>c Add to Corvena\n", "Ctrl+Alt+C"},
        {"; a comment\nF4 Open Terminal\n<Primary><Shift>F9 Add to Corvena", "Ctrl+Shift+F9"},
        {"; <Control><Alt>c Add to Corvena\n", ""},
        {"<Control><Alt>c Add to Corvena Playlist\n", ""},
        {"<Hyper>c Add to Corvena\n", ""},
        {"<Control> Add to Corvena\n", ""},
        {"", ""},
        {std::string(5000, '<') + " Add to Corvena\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nautilusAddToKey(c.content), c.key) << c.content.substr(0, 60);
    }
}

// Thunar's accels.scm as Thunar writes it back: a key of the user's, or a ';' line for none.
TEST(DesktopKeyboardShortcutSettingsTest, thunarsKeyForTheEntryIsRead)
{
    using cc::platform::linux_backend::thunarAddToKey;
    const std::string path = "\"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\"";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(gtk_accel_path " + path + " \"<Primary><Alt>c\")\n", "Ctrl+Alt+C"},
        {"; (gtk_accel_path \"<Actions>/ThunarWindow/open\" \"\")\n  (gtk_accel_path " + path + " \"F6\")\n", "F6"},
        {"; (gtk_accel_path " + path + " \"<Primary><Alt>c\")\n", ""},
        {"(gtk_accel_path " + path + " \"\")\n", ""},
        {"(gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-create-playlist\" \"F7\")\n", ""},
        {"(gtk_accel_path " + path + "\n", ""},
        {"", ""},
    };
    for (const auto& [content, key] : cases) {
        EXPECT_EQ(thunarAddToKey(content), key) << content;
    }
}

// What the quick-copy section says on each desktop: its file manager, and the key the app set
// up there where it has one; never a key of the desktop's own, which gets no selection.
TEST(DesktopKeyboardShortcutSettingsTest, theAdviceNamesThisDesktopsFileManagerAndItsKey)
{
    using cc::platform::linux_backend::quickCopySetUpSentence;
    struct Case {
        const char* desktop;
        const char* key;
        const char* sentence;
    };
    const Case cases[] = {
        {"GNOME", "Ctrl+Alt+C",
         "In Files, press Ctrl+Alt+C (or right-click them and choose Scripts › Add to Corvena)."},
        {"ubuntu:GNOME", "",
         "In Files, right-click them and choose Scripts › Add to Corvena. A key for it is set in the file "
         "~/.config/nautilus/scripts-accels."},
        {"XFCE", "Ctrl+Alt+C", "In Thunar, press Ctrl+Alt+C (or right-click them and choose Add to Corvena)."},
        {"XFCE", "",
         "In Thunar, right-click them and choose Add to Corvena. A key for it is set with Edit › Configure custom "
         "actions…."},
        {"X-Cinnamon", "", "In Nemo, right-click them and choose Add to Corvena."},
        {"MATE", "", "In Caja, right-click them and choose Add to Corvena."},
        {"KDE", "", "In Dolphin, right-click them and choose Add to Corvena."},
        {"LXQt", "", "In PCManFM-Qt, right-click them and choose Add to Corvena."},
        {"sway", "", "In your file manager, right-click them and choose Add to Corvena."},
        {"", "", "In your file manager, right-click them and choose Add to Corvena."},
    };
    for (const auto& c : cases) {
        const std::string sentence = quickCopySetUpSentence(c.desktop, c.key);
        EXPECT_EQ(sentence, c.sentence) << c.desktop;
        EXPECT_EQ(sentence.find("keyboard settings"), std::string::npos) << c.desktop;
        EXPECT_EQ(sentence.find("corvena-connect-service"), std::string::npos) << c.desktop;
    }
}

// The key is read from the file manager's own file under the configuration folder.
TEST(DesktopKeyboardShortcutSettingsTest, theSentenceReadsTheKeyTheFileManagerHas)
{
    cc::testsupport::TempDir config;
    config.writeFile(
        "Thunar/accels.scm",
        "(gtk_accel_path \"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\" \"<Primary><Alt>c\")\n");
    config.writeFile("nautilus/scripts-accels", "<Control><Shift>a Add to Corvena\n");
    EXPECT_EQ(DesktopKeyboardShortcutSettings("XFCE", config.path()).setUpSentence(),
              "In Thunar, press Ctrl+Alt+C (or right-click them and choose Add to Corvena).");
    EXPECT_EQ(DesktopKeyboardShortcutSettings("GNOME", config.path()).setUpSentence(),
              "In Files, press Ctrl+Shift+A (or right-click them and choose Scripts › Add to Corvena).");
    EXPECT_EQ(DesktopKeyboardShortcutSettings("X-Cinnamon", config.path()).setUpSentence(),
              "In Nemo, right-click them and choose Add to Corvena.");
    EXPECT_TRUE(DesktopKeyboardShortcutSettings("XFCE", config.path()).commandToBind().empty())
        << "no command for a desktop-wide key";
}

} // namespace
