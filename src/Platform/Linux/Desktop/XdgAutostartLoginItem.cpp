#include "Platform/Linux/Desktop/XdgAutostartLoginItem.h"

#include "Platform/Linux/XdgFiles.h"
#include "Platform/Portable/RegularFile.h"

#include <sstream>
#include <string_view>
#include <system_error>

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

fs::path runningExecutable()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

} // namespace

std::string desktopExecArgument(const std::string& argument)
{
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (argument.empty() || argument.find_first_of(reserved) != std::string::npos) {
        quoted += '"';
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    // A literal percent sign would start a field code.
    std::string withPercents;
    for (const char c : quoted) {
        withPercents += c;
        if (c == '%') {
            withPercents += '%';
        }
    }
    return keyFileString(withPercents);
}

XdgAutostartLoginItem::XdgAutostartLoginItem()
    : XdgAutostartLoginItem(xdgConfigHome() / "autostart", runningExecutable())
{
}

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path autostartFolder, fs::path executable)
    : autostartFolder_(std::move(autostartFolder)), executable_(std::move(executable))
{
}

fs::path XdgAutostartLoginItem::entryPath() const
{
    return autostartFolder_ / (std::string(appId) + ".desktop");
}

bool autostartEntryStarts(const std::string& content)
{
    // Keys of the [Desktop Entry] group only; the last of a repeated key counts.
    std::istringstream lines(content);
    bool inMainGroup = false;
    bool starts = true;
    bool hidden = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        auto trimmed = [](std::string text) {
            const auto first = text.find_first_not_of(" \t");
            const auto last = text.find_last_not_of(" \t");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == "Hidden") {
            hidden = value == "true";
        } else if (key == "X-GNOME-Autostart-enabled") {
            starts = value != "false";
        }
    }
    return starts && !hidden;
}

bool XdgAutostartLoginItem::isEnabled() const
{
    // The entry exists and the desktop starts it: a desktop's own switch turns an entry off
    // with Hidden=true or X-GNOME-Autostart-enabled=false and leaves the file in place.
    std::error_code error;
    const fs::path path = entryPath();
    if (!fs::exists(path, error)) {
        return false;
    }
    if (!fs::is_regular_file(path, error)) {
        return true; // nothing readable to say otherwise
    }
    // An entry is a few hundred bytes; what lies past 64 KiB is not read.
    return autostartEntryStarts(readRegularFile(path, 64 * 1024, LargerFile::cut).value_or(""));
}

bool XdgAutostartLoginItem::registerItem()
{
    if (executable_.empty() || !executable_.is_absolute()) {
        return false;
    }
    std::error_code error;
    fs::create_directories(autostartFolder_, error);
    if (error) {
        return false;
    }
    const std::string contents =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Corvena Connect\n"
        "Comment=Automatically detects bounces from your DAW and copies them to your Corvena folder.\n"
        "Icon=com.corvena.CorvenaConnect\n"
        "Exec="
        + desktopExecArgument(executable_.string())
        + "\n"
          "Terminal=false\n"
          "Hidden=false\n"
          "X-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(entryPath(), contents, 0644);
}

bool XdgAutostartLoginItem::unregisterItem()
{
    std::error_code error;
    fs::remove(entryPath(), error);
    return !error;
}

} // namespace cc::platform::linux_backend
