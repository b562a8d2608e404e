#include "Platform/Linux/XdgFiles.h"

#include "Platform/Portable/UniqueFd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : "/";
    }
    return home;
}

fs::path xdgFolder(const char* variable, const char* fallbackInHome)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return homeFolder() / fallbackInHome;
}

std::vector<fs::path> xdgFolderList(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    const std::string list = value != nullptr && value[0] != '\0' ? value : fallback;
    std::vector<fs::path> folders;
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto colon = std::min(list.find(':', at), list.size());
        const std::string entry = list.substr(at, colon - at);
        if (!entry.empty() && entry.front() == '/') {
            folders.emplace_back(entry);
        }
        at = colon + 1;
    }
    return folders;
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

fs::path xdgConfigHome()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path xdgDataHome()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

fs::path xdgStateHome()
{
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

std::vector<fs::path> xdgConfigDirs()
{
    return xdgFolderList("XDG_CONFIG_DIRS", "/etc/xdg");
}

std::vector<fs::path> xdgDataDirs()
{
    return xdgFolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::string keyFileString(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool writeFileAtomically(const fs::path& path, const std::string& content, mode_t mode)
{
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) {
        return false;
    }
    const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

UserFileTarget userFileTarget(const fs::path& path)
{
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // A missing name is free only at the start: a link to nothing is left alone.
            return {errno == ENOENT && hops == 0 ? UserFileTarget::Kind::absent : UserFileTarget::Kind::refused,
                    current};
        }
        if (info.st_uid != ::getuid()) {
            return {UserFileTarget::Kind::refused, current};
        }
        if (S_ISREG(info.st_mode)) {
            return {UserFileTarget::Kind::regular, current};
        }
        if (!S_ISLNK(info.st_mode)) {
            return {UserFileTarget::Kind::refused, current};
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error || target.empty()) {
            return {UserFileTarget::Kind::refused, current};
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return {UserFileTarget::Kind::refused, path};
}

} // namespace cc::platform::linux_backend
