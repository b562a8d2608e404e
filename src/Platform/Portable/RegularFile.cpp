#include "Platform/Portable/RegularFile.h"

#include "Platform/Portable/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace cc::platform {

namespace {

// What the open regular file `fd` holds, when that is at most `maxBytes` (or its start).
std::optional<std::string> readOpened(int fd, std::size_t maxBytes, LargerFile larger)
{
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)
        || (larger == LargerFile::absent && static_cast<std::size_t>(opened.st_size) > maxBytes)) {
        return std::nullopt;
    }
    // One byte past the limit tells a file that grew meanwhile.
    const std::size_t wanted =
        larger == LargerFile::cut || maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
    std::string contents(std::min(static_cast<std::size_t>(opened.st_size), wanted), '\0');
    std::size_t length = 0;
    while (length < wanted) {
        if (length == contents.size()) {
            contents.resize(std::min(wanted, std::max<std::size_t>(length * 2, 4096)));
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

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, LargerFile larger)
{
    return readRegularFile(AT_FDCWD, path, maxBytes, larger);
}

std::optional<std::string> readRegularFile(int directory, const std::string& name, std::size_t maxBytes,
                                           LargerFile larger)
{
    // Looked at before it is opened: opening a device can itself do something.
    struct stat before {};
    if (::fstatat(directory, name.c_str(), &before, 0) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    // Non-blocking: a pipe swapped in after the look opens at once instead of waiting.
    const UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    return readOpened(fd.get(), maxBytes, larger);
}

} // namespace cc::platform
