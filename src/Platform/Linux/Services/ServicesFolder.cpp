#include "Platform/Linux/Services/ServicesFolder.h"

#include "Platform/Portable/HomeDirectory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

std::string describeErrno(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// An absolute path from the environment variable `name`; empty when unset or relative.
fs::path absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? fs::path(value) : fs::path();
}

// Where the folder goes: in the runtime folder, else in the user's own cache folder (never in
// a folder other users can write to, where another user could make it first).
std::optional<fs::path> servicesFolderPath(std::string& error)
{
    if (const auto runtime = absoluteVariable("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return runtime / "corvena-connect";
    }
    auto cache = absoluteVariable("XDG_CACHE_HOME");
    if (cache.empty()) {
        const std::string home = platform::homeDirectory();
        if (home.empty() || home.front() != '/') {
            error = "neither XDG_RUNTIME_DIR nor a home folder is known";
            return std::nullopt;
        }
        cache = fs::path(home) / ".cache";
    }
    // The cache folder itself may not exist yet; what is made here is the user's alone.
    std::error_code ignored;
    if (!fs::is_directory(cache, ignored)) {
        fs::path partial;
        for (const auto& part : cache) {
            partial /= part;
            ::mkdir(partial.c_str(), 0700);
        }
    }
    return cache / "corvena-connect";
}

} // namespace

std::optional<fs::path> servicesFolder(std::string& error)
{
    const uid_t uid = ::geteuid();
    const auto where = servicesFolderPath(error);
    if (!where) {
        return std::nullopt;
    }
    const fs::path& folder = *where;
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away; nobody else can have opened it yet.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        error = describeErrno(folder.string(), errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        error = describeErrno(folder.string(), errno);
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = folder.string() + ": not a folder";
        return std::nullopt;
    }
    if (info.st_uid != uid) {
        error = folder.string() + ": belongs to another user";
        return std::nullopt;
    }
    if ((info.st_mode & 07777) != 0700) {
        error = folder.string() + ": other users can enter it (its mode must be 0700)";
        return std::nullopt;
    }
    return folder;
}

bool peerAllowed(uid_t peerUid, uid_t ownUid)
{
    return peerUid == ownUid;
}

std::optional<uid_t> peerUid(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace cc::platform::linux_backend
