#include "Platform/Linux/Desktop/XdgAutostartLoginItem.h"

#include "Platform/Linux/XdgFiles.h"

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

XdgAutostartLoginItem::XdgAutostartLoginItem() : XdgAutostartLoginItem(xdgConfigHome() / "autostart", runningExecutable())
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

bool XdgAutostartLoginItem::isEnabled() const
{
    std::error_code error;
    return fs::exists(entryPath(), error);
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
    const std::string contents = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Corvena Connect\n"
                                 "Comment=Automatically detects Pro Tools bounces and copies them to your Corvena folder.\n"
                                 "Exec=" + desktopExecArgument(executable_.string()) + "\n"
                                 "Terminal=false\n"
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
