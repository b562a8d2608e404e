#include "Platform/Linux/Desktop/XdgAutostartLoginItem.h"

#include "Platform/Linux/UniqueFd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

fs::path configHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : "/";
    }
    return fs::path(home) / ".config";
}

fs::path runningExecutable()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

// Escapes a value of type string: backslash and the control characters a line cannot hold.
std::string escapeString(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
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
    return escapeString(withPercents);
}

XdgAutostartLoginItem::XdgAutostartLoginItem() : XdgAutostartLoginItem(configHome() / "autostart", runningExecutable())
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
                                 "Hidden=false\n"
                                 "X-GNOME-Autostart-enabled=true\n";
    std::string temporary = (autostartFolder_ / ("." + std::string(appId) + ".desktop.XXXXXX")).string();
    UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) {
        return false;
    }
    const bool written = ::fchmod(fd.get(), 0644) == 0 && writeAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), entryPath().c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool XdgAutostartLoginItem::unregisterItem()
{
    std::error_code error;
    fs::remove(entryPath(), error);
    return !error;
}

} // namespace cc::platform::linux_backend
