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
        {"LXQt", {{"lxqt-config-globalkeyshortcuts"}}},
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

namespace {

// A GTK accelerator ("<Control><Alt>c") as a person reads it ("Ctrl+Alt+C"); empty for one
// that is not of that form.
std::string readableAccelerator(std::string accelerator)
{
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

// The file manager of each desktop, and how its "Add to Corvena" entry is reached there.
struct FileManager {
    std::vector<const char*> desktops; // as XDG_CURRENT_DESKTOP names them
    const char* name;
    const char* entry; // the right-click path to the entry
    // Where a key for the entry is set in it; empty where the app cannot tell.
    const char* keyIsSet;
};

const std::vector<FileManager>& fileManagers()
{
    static const std::vector<FileManager> table = {
        {{"GNOME", "Unity", "Budgie", "Pantheon"},
         "Files",
         "Scripts › Add to Corvena",
         "in the file ~/.config/nautilus/scripts-accels"},
        {{"XFCE"}, "Thunar", "Add to Corvena", "with Edit › Configure custom actions…"},
        {{"X-Cinnamon", "Cinnamon"}, "Nemo", "Add to Corvena", ""},
        {{"MATE"}, "Caja", "Add to Corvena", ""},
        {{"KDE"}, "Dolphin", "Add to Corvena", ""},
        {{"LXQt"}, "PCManFM-Qt", "Add to Corvena", ""},
    };
    return table;
}

const FileManager* fileManagerOf(std::string_view currentDesktop)
{
    while (!currentDesktop.empty()) {
        const auto colon = currentDesktop.find(':');
        const std::string_view name = currentDesktop.substr(0, colon);
        for (const auto& manager : fileManagers()) {
            for (const char* desktop : manager.desktops) {
                if (equalsIgnoringCase(name, desktop)) {
                    return &manager;
                }
            }
        }
        if (colon == std::string_view::npos) {
            break;
        }
        currentDesktop.remove_prefix(colon + 1);
    }
    return nullptr;
}

} // namespace

std::string nautilusAddToKey(const std::string& content)
{
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (line.empty() || line.front() == ';' || space == std::string::npos
            || line.substr(space + 1) != "Add to Corvena") {
            continue;
        }
        return readableAccelerator(line.substr(0, space));
    }
    return {};
}

std::string thunarAddToKey(const std::string& content)
{
    // (gtk_accel_path "<Actions>/ThunarActions/uca-action-corvena-connect-add-to" "<Primary><Alt>c")
    // A line that starts with ';' is Thunar's note of an action without a key of the user's.
    static const std::string path = "\"<Actions>/ThunarActions/uca-action-corvena-connect-add-to\"";
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 15, "(gtk_accel_path") != 0) {
            continue;
        }
        const auto at = line.find(path, start);
        if (at == std::string::npos) {
            continue;
        }
        const auto open = line.find('"', at + path.size());
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) {
            return {};
        }
        return readableAccelerator(line.substr(open + 1, close - open - 1));
    }
    return {};
}

std::string quickCopySetUpSentence(std::string_view currentDesktop, const std::string& key)
{
    const FileManager* manager = fileManagerOf(currentDesktop);
    if (manager == nullptr) {
        return "In your file manager, right-click them and choose Add to Corvena.";
    }
    const std::string name = manager->name;
    if (!key.empty()) {
        return "In " + name + ", press " + key + " (or right-click them and choose " + manager->entry + ").";
    }
    std::string sentence = "In " + name + ", right-click them and choose " + manager->entry + ".";
    if (*manager->keyIsSet != '\0') {
        sentence += std::string(" A key for it is set ") + manager->keyIsSet + ".";
    }
    return sentence;
}

DesktopKeyboardShortcutSettings::DesktopKeyboardShortcutSettings()
{
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) {
        currentDesktop_ = desktop;
    }
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        configHome_ = configHome;
    } else if (home != nullptr && home[0] == '/') {
        configHome_ = std::filesystem::path(home) / ".config";
    }
}

DesktopKeyboardShortcutSettings::DesktopKeyboardShortcutSettings(std::string currentDesktop,
                                                                 std::filesystem::path configHome)
    : currentDesktop_(std::move(currentDesktop)), configHome_(std::move(configHome))
{
}

std::string DesktopKeyboardShortcutSettings::setUpSentence() const
{
    // The key the file manager of this desktop gives the entry (the app sets one up where the
    // file manager keeps keys for such entries), read from its own file: a plain file only (a
    // pipe in its place would never end), and what lies past 64 KiB is not read.
    const auto keyIn = [](const std::filesystem::path& file, std::string (*read)(const std::string&)) {
        std::error_code error;
        if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
            return std::string();
        }
        return read(readRegularFile(file, 64 * 1024, LargerFile::cut).value_or(""));
    };
    std::string key;
    if (const FileManager* manager = fileManagerOf(currentDesktop_)) {
        if (std::string_view(manager->name) == "Files") {
            key = keyIn(configHome_ / "nautilus/scripts-accels", &nautilusAddToKey);
        } else if (std::string_view(manager->name) == "Thunar") {
            key = keyIn(configHome_ / "Thunar/accels.scm", &thunarAddToKey);
        }
    }
    return quickCopySetUpSentence(currentDesktop_, key);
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
