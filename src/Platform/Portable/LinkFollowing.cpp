#include "Platform/Portable/LinkFollowing.h"

#include "Platform/Portable/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cc::platform {

namespace {

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

int descriptorOrError(int fd)
{
    return fd >= 0 ? fd : -errno;
}

// Puts the components of `path` in front of `rest`, in order; empty ones and "." are dropped.
void prependComponents(std::string_view path, std::deque<std::string>& rest)
{
    std::deque<std::string> components;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        if (!component.empty() && component != ".") {
            components.emplace_back(component);
        }
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    rest.insert(rest.begin(), components.begin(), components.end());
}

bool belongsToUserOrRoot(const struct stat& item)
{
    return item.st_uid == ::geteuid() || item.st_uid == 0;
}

// Walks `rest` from the folder `directory`, one component at a time and never letting the
// kernel follow a link on its own: each link is looked at (its owner, its target) before it is
// followed. The last item is opened with `flags`.
int walk(UniqueFd directory, std::deque<std::string> rest, int flags)
{
    if (rest.empty()) {
        rest.emplace_back(".");
    }
    int linksFollowed = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        UniqueFd item(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!item) {
            return -errno;
        }
        struct stat status {};
        if (::fstat(item.get(), &status) != 0) {
            return -errno;
        }
        if (S_ISLNK(status.st_mode)) {
            if (!belongsToUserOrRoot(status)) {
                return -EACCES;
            }
            if (++linksFollowed > maxLinks) {
                return -ELOOP;
            }
            // The link open here, so the target read is that of the link whose owner was checked.
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(item.get(), "", target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                return length < 0 ? -errno : -ENAMETOOLONG;
            }
            const std::string_view targetPath(target, static_cast<std::size_t>(length));
            if (targetPath.front() == '/') {
                directory = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!directory) {
                    return -errno;
                }
            }
            const bool wasLast = rest.empty();
            prependComponents(targetPath, rest);
            if (wasLast && rest.empty()) {
                rest.emplace_back("."); // a link to "/" or "."
            }
            continue;
        }
        if (!rest.empty()) {
            if (!S_ISDIR(status.st_mode)) {
                return -ENOTDIR;
            }
            directory = std::move(item);
            continue;
        }
        if ((flags & O_PATH) != 0) {
            if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(status.st_mode)) {
                return -ENOTDIR;
            }
            return item.release();
        }
        // Opened for real under the same name: it must still be the item looked at.
        UniqueFd opened(::openat(directory.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) {
            return errno == ELOOP ? -EAGAIN : -errno;
        }
        struct stat now {};
        if (::fstat(opened.get(), &now) != 0) {
            return -errno;
        }
        if (now.st_dev != status.st_dev || now.st_ino != status.st_ino) {
            return -EAGAIN;
        }
        return opened.release();
    }
    return -ENOENT; // not reached: the loop ends by returning
}

} // namespace

int openFollowing(const std::string& path, int flags, FollowLinks links)
{
    if (path.empty()) {
        return -ENOENT;
    }
    if (links == FollowLinks::none) {
        UniqueFd fd(descriptorOrError(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)));
        if (!fd || (flags & O_PATH) == 0) {
            return fd ? fd.release() : fd.get();
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) {
            return -errno;
        }
        return S_ISLNK(status.st_mode) ? -ELOOP : fd.release();
    }
    std::deque<std::string> rest;
    std::string start = path.front() == '/' ? "/" : ".";
    if (links == FollowLinks::ownAtEnd) {
        // The folders above the last component are taken as they are, links and all.
        const auto slash = path.find_last_of('/');
        if (slash != std::string::npos) {
            start = slash == 0 ? "/" : path.substr(0, slash);
        }
        prependComponents(slash == std::string::npos ? path : path.substr(slash + 1), rest);
    } else {
        prependComponents(path, rest);
    }
    UniqueFd directory(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return -errno;
    }
    return walk(std::move(directory), std::move(rest), flags);
}

ReachedFolder reachFolder(const std::string& path, FollowLinks links)
{
    ReachedFolder reached;
    const UniqueFd fd(openFollowing(path, O_PATH | O_DIRECTORY, links));
    struct stat status {};
    if (fd && ::fstat(fd.get(), &status) == 0) {
        reached.found = true;
        reached.device = status.st_dev;
        reached.inode = status.st_ino;
        return reached;
    }
    // The same refusal is what a folder the user may not enter gives: only a folder that the
    // kernel would reach is refused for a link.
    reached.refused = fd.get() == -EACCES && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    return reached;
}

} // namespace cc::platform
