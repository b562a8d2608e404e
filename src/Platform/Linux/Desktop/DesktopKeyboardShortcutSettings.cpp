#include "Platform/Linux/Desktop/DesktopKeyboardShortcutSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdlib>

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
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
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

DesktopKeyboardShortcutSettings::DesktopKeyboardShortcutSettings()
{
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) {
        currentDesktop_ = desktop;
    }
}

DesktopKeyboardShortcutSettings::DesktopKeyboardShortcutSettings(std::string currentDesktop)
    : currentDesktop_(std::move(currentDesktop))
{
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
