#pragma once

#include "Platform/KeyboardShortcutSettings.h"

#include <string>
#include <string_view>
#include <vector>

namespace cc::platform::linux_backend {

// A command line: the program and its arguments.
using CommandLine = std::vector<std::string>;

// The commands that open the keyboard-shortcut settings of the desktop named by an
// XDG_CURRENT_DESKTOP value (a colon-separated list, most specific first), in order of
// preference; empty when no desktop of the list is known here.
std::vector<CommandLine> keyboardShortcutCommands(std::string_view currentDesktop);

// Opens the running desktop's keyboard-shortcut settings (GNOME, Cinnamon, Budgie, MATE,
// Xfce, KDE Plasma), picked by XDG_CURRENT_DESKTOP: the first of its commands whose program
// is installed, started on its own.
class DesktopKeyboardShortcutSettings final : public KeyboardShortcutSettings {
public:
    // The desktop named by the environment.
    DesktopKeyboardShortcutSettings();
    explicit DesktopKeyboardShortcutSettings(std::string currentDesktop);

    bool open() override;

private:
    std::string currentDesktop_;
};

} // namespace cc::platform::linux_backend
