#include "Platform/Linux/Desktop/DesktopKeyboardShortcutSettings.h"

#include "Platform/Portable/RegularFile.h"
#include "Platform/Portable/TextCase.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <utility>

namespace cc::platform::linux_backend {

namespace {

struct DesktopSettings {
    const char* desktop; // as XDG_CURRENT_DESKTOP names it, compared without case
    std::vector<CommandLine> commands;
};

const std::vector<DesktopSettings>& desktopTable()
{
    static const std::vector<DesktopSettings> table = {
        {"GNOME", {{"gnome-control-center", "keyboard"}}},
        {"Unity", {{"gnome-control-center", "keyboard"}}},
        {"X-Cinnamon", {{"cinnamon-settings", "keyboard"}}},
        {"Cinnamon", {{"cinnamon-settings", "keyboard"}}},
        {"Budgie", {{"budgie-control-center", "keyboard"}, {"gnome-control-center", "keyboard"}}},
        {"MATE", {{"mate-keybinding-properties"}}},
        {"XFCE", {{"xfce4-keyboard-settings"}}},
        {"KDE", {{"systemsettings", "kcm_keys"}, {"systemsettings5", "kcm_keys"}}},
    };
    return table;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLowercase(x) == asciiLowercase(y);
           });
}

} // namespace

std::vector<CommandLine> keyboardShortcutCommands(std::string_view currentDesktop)
{
    while (!currentDesktop.empty()) {
        const auto colon = currentDesktop.find(':');
        const std::string_view name = currentDesktop.substr(0, colon);
        for (const auto& entry : desktopTable()) {
            if (equalsIgnoringCase(name, entry.desktop)) {
                return entry.commands;
            }
        }
        if (colon == std::string_view::npos) {
            break;
        }
        currentDesktop.remove_prefix(colon + 1);
    }
    return {};
}

std::string nautilusAddToKey(const std::string& content)
{
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (line.empty() || line.front() == ';' || space == std::string::npos
            || line.substr(space + 1) != "Add to Corvena") {
            continue;
        }
        // "<Control><Alt>c" → "Ctrl+Alt+C"
        std::string accelerator = line.substr(0, space);
        std::string key;
        static const std::vector<std::pair<std::string, std::string>> modifiers = {
            {"<Control>", "Ctrl+"}, {"<Primary>", "Ctrl+"}, {"<Ctrl>", "Ctrl+"},
            {"<Alt>", "Alt+"},      {"<Shift>", "Shift+"},  {"<Super>", "Super+"},
        };
        bool matched = true;
        while (matched && !accelerator.empty() && accelerator.front() == '<') {
            matched = false;
            for (const auto& [mark, shown] : modifiers) {
                if (accelerator.compare(0, mark.size(), mark) == 0) {
                    key += shown;
                    accelerator.erase(0, mark.size());
                    matched = true;
                    break;
                }
            }
        }
        if (!matched || accelerator.empty()) {
            return {};
        }
        if (accelerator.size() == 1) {
            accelerator[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(accelerator[0])));
        }
        return key + accelerator;
    }
    return {};
}

std::string quickCopySetUpSentence(const std::string& nautilusKey)
{
    if (!nautilusKey.empty()) {
        return "In Files (Nautilus), press " + nautilusKey + "; elsewhere, bind the command " + addToCommand
            + " to a key in your desktop's keyboard settings or to a Stream Deck button.";
    }
    return std::string("On this desktop, bind the command ") + addToCommand
        + " to a key in your desktop's keyboard settings or to a Stream Deck button.";
}

DesktopKeyboardShortcutSettings::DesktopKeyboardShortcutSettings()
{
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) {
        currentDesktop_ = desktop;
    }
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        nautilusAccels_ = std::filesystem::path(configHome) / "nautilus/scripts-accels";
    } else if (home != nullptr && home[0] == '/') {
        nautilusAccels_ = std::filesystem::path(home) / ".config/nautilus/scripts-accels";
    }
}

DesktopKeyboardShortcutSettings::DesktopKeyboardShortcutSettings(std::string currentDesktop,
                                                                 std::filesystem::path nautilusAccels)
    : currentDesktop_(std::move(currentDesktop)), nautilusAccels_(std::move(nautilusAccels))
{
}

std::string DesktopKeyboardShortcutSettings::setUpSentence() const
{
    std::string key;
    // Only where Nautilus is there to read its key file, and only a plain file (a pipe in its
    // place would never end).
    std::error_code error;
    if (!nautilusAccels_.empty() && std::filesystem::is_regular_file(nautilusAccels_, error)
        && !QStandardPaths::findExecutable(QStringLiteral("nautilus")).isEmpty()) {
        // A key file is a few lines; what lies past 64 KiB is not read.
        key = nautilusAddToKey(readRegularFile(nautilusAccels_, 64 * 1024, LargerFile::cut).value_or(""));
    }
    return quickCopySetUpSentence(key);
}

bool DesktopKeyboardShortcutSettings::open()
{
    for (const auto& command : keyboardShortcutCommands(currentDesktop_)) {
        const QString program = QStandardPaths::findExecutable(QString::fromStdString(command.front()));
        if (program.isEmpty()) {
            continue;
        }
        QStringList arguments;
        for (auto it = command.begin() + 1; it != command.end(); ++it) {
            arguments << QString::fromStdString(*it);
        }
        return QProcess::startDetached(program, arguments);
    }
    return false;
}

} // namespace cc::platform::linux_backend
