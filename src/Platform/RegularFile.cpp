#include "Platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace cc::platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes)
{
    // Looked at before it is opened: opening a device can itself do something.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    // Non-blocking: a pipe swapped in after the look opens at once instead of waiting.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
        || static_cast<std::size_t>(opened.st_size) > maxBytes) {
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
        const ssize_t n = ::read(fd.get(), contents.data() + length, contents.size() - length);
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

} // namespace cc::platform
