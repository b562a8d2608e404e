// Which program opens the keyboard-shortcut settings of each desktop, picked by the
// XDG_CURRENT_DESKTOP value as desktops set it.
#include "Platform/Linux/Desktop/DesktopKeyboardShortcutSettings.h"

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
        {"LXQt", {}},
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
    EXPECT_FALSE(DesktopKeyboardShortcutSettings("LXQt").open());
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
    EXPECT_EQ(quickCopySetUpSentence("Ctrl+Alt+C"),
              "In Files (Nautilus), press Ctrl+Alt+C; elsewhere, bind the command corvena-connect-service add-to to "
              "a key in your desktop's keyboard settings or to a Stream Deck button.");
    EXPECT_EQ(quickCopySetUpSentence(""),
              "On this desktop, bind the command corvena-connect-service add-to to a key in your desktop's keyboard "
              "settings or to a Stream Deck button.");
}

} // namespace
