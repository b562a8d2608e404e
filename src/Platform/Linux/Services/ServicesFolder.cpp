#include "Platform/Linux/Services/ServicesFolder.h"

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

} // namespace

std::optional<fs::path> servicesFolder(std::string& error)
{
    const uid_t uid = ::geteuid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder = (runtime != nullptr && runtime[0] == '/')
                                ? fs::path(runtime) / "corvena-connect"
                                : fs::path("/tmp") / ("corvena-connect-" + std::to_string(uid));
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
