#include "Platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace cc::platform {

namespace {

// What the open regular file `fd` holds, when that is at most `maxBytes`.
std::optional<std::string> readOpened(int fd, std::size_t maxBytes)
{
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || static_cast<std::size_t>(opened.st_size) > maxBytes) {
        return std::nullopt;
    }
    std::string contents(static_cast<std::size_t>(opened.st_size), '\0');
    std::size_t length = 0;
    // One byte past the limit tells a file that grew meanwhile.
    for (;;) {
        if (length == contents.size()) {
            if (length > maxBytes) {
                return std::nullopt;
            }
            contents.resize(std::min(maxBytes + 1, std::max<std::size_t>(length * 2, 4096)));
        }
        const ssize_t n = ::read(fd, contents.data() + length, contents.size() - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    if (length > maxBytes) {
        return std::nullopt;
    }
    contents.resize(length);
    return contents;
}

} // namespace

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes)
{
    // Looked at before it is opened: opening a device can itself do something.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    // Non-blocking: a pipe swapped in after the look opens at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    auto contents = readOpened(fd, maxBytes);
    ::close(fd);
    return contents;
}

} // namespace cc::platform
