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

// The quick-copy sentence: the file manager's key where one is set up (`nautilusKey`), and
// otherwise what to bind in the keyboard settings or on a Stream Deck.
std::string quickCopySetUpSentence(const std::string& nautilusKey);

// The command a hotkey runs to hand the selected files to the app.
inline constexpr const char* addToCommand = "corvena-connect-service add-to";

// Opens the running desktop's keyboard-shortcut settings (GNOME, Cinnamon, Budgie, MATE,
// Xfce, KDE Plasma), picked by XDG_CURRENT_DESKTOP: the first of its commands whose program
// is installed, started on its own.
class DesktopKeyboardShortcutSettings final : public KeyboardShortcutSettings {
public:
    // The desktop named by the environment.
    DesktopKeyboardShortcutSettings();
    // `nautilusAccels`: Nautilus's scripts-accels file.
    explicit DesktopKeyboardShortcutSettings(std::string currentDesktop, std::filesystem::path nautilusAccels = {});

    bool open() override;
    // Read afresh each time: the file-manager actions are (re)written at start.
    std::string setUpSentence() const override;
    std::string commandToBind() const override { return addToCommand; }

private:
    std::string currentDesktop_;
    std::filesystem::path nautilusAccels_;
};

} // namespace cc::platform::linux_backend
