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
