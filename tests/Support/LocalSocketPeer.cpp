#include "Support/LocalSocketPeer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace cc::testsupport {

int connectToLocalSocket(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string readToEnd(int fd)
{
    std::string bytes;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof(chunk))) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::optional<std::string> exchangeOverLocalSocket(const std::filesystem::path& path, const std::string& request)
{
    const int fd = connectToLocalSocket(path);
    if (fd < 0) {
        return std::nullopt;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break; // the other side stopped reading: read what it answered
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply = readToEnd(fd);
    ::close(fd);
    return reply;
}

} // namespace cc::testsupport
