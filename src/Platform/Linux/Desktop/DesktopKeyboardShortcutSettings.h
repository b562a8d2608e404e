#pragma once

#include "Platform/KeyboardShortcutSettings.h"

#include <filesystem>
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

// The key Nautilus's scripts-accels `content` gives the "Add to Corvena" script, written as a
// person reads it ("Ctrl+Alt+C"); empty when it gives none.
std::string nautilusAddToKey(const std::string& content);
// The same for Thunar's accels.scm and its "Add to Corvena" custom action.
std::string thunarAddToKey(const std::string& content);

// The quick-copy sentence for the desktop named by `currentDesktop`: in its file manager
// (Files, Thunar, Nemo, Caja, Dolphin, PCManFM-Qt), the entry's `key` where it has one, else
// the right-click entry and, where the file manager has keys for it, where one is set. No
// desktop-wide key can hand over the file manager's selection, so none is suggested.
std::string quickCopySetUpSentence(std::string_view currentDesktop, const std::string& key);

// The command the file-manager entries run (with the selected paths as arguments).
inline constexpr const char* addToCommand = "corvena-connect-service add-to";

// Opens the running desktop's keyboard-shortcut settings (GNOME, Cinnamon, Budgie, MATE,
// Xfce, KDE Plasma, LXQt), picked by XDG_CURRENT_DESKTOP: the first of its commands whose
// program is installed, started on its own. The quick-copy sentence names the desktop's file
// manager and the key it gives the "Add to Corvena" entry.
class DesktopKeyboardShortcutSettings final : public KeyboardShortcutSettings {
public:
    // The desktop named by the environment.
    DesktopKeyboardShortcutSettings();
    // `configHome`: where the file managers keep their key files ($XDG_CONFIG_HOME).
    explicit DesktopKeyboardShortcutSettings(std::string currentDesktop, std::filesystem::path configHome = {});

    bool open() override;
    // Read afresh each time: the file-manager actions are (re)written at start.
    std::string setUpSentence() const override;
    // None: a key of the desktop's own runs the command without the file manager's
    // selection, so it could only ever answer that nothing was selected.
    std::string commandToBind() const override { return {}; }

private:
    std::string currentDesktop_;
    std::filesystem::path configHome_;
};

} // namespace cc::platform::linux_backend
