#include "Platform/Linux/Files/InotifyWatchSet.h"

#include "Platform/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace cc::platform::linux_backend {

namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Added to whatever the folder's watch already asks for: a folder of the set keeps its events.
constexpr std::uint32_t arrivalMask = IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openFolder(const std::string& path, bool followLink)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
    }
    return DirHandle(dir);
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

InotifyWatchSet::InotifyWatchSet(int inotifyFd, std::size_t maxWatches) : fd_(inotifyFd), maxWatches_(maxWatches) {}

std::string InotifyWatchSet::join(std::string_view dir, std::string_view name)
{
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir);
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

bool InotifyWatchSet::isAtOrBelow(std::string_view path, std::string_view root)
{
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/' || root == "/");
}

std::optional<int> InotifyWatchSet::addWatch(const std::string& path, bool isRoot)
{
    const auto known = wdByPath_.find(path);
    if (known == wdByPath_.end() && pathByWd_.size() >= maxWatches_) {
        ++skipped_;
        errno = ENOSPC; // as the kernel's own limit says it
        return std::nullopt;
    }
    const int wd = inotify_add_watch(fd_, path.c_str(), watchMask | (isRoot ? 0U : std::uint32_t{IN_DONT_FOLLOW}));
    if (wd < 0) {
        if (errno == ENOSPC) {
            ++skipped_;
        }
        return std::nullopt;
    }
    // The same folder reached under another path (a second root over it) keeps the path it
    // was first watched under: roots come in order of precedence.
    if (pathByWd_.try_emplace(wd, path).second) {
        wdByPath_[path] = wd;
    }
    return wd;
}

std::optional<int> InotifyWatchSet::addArrivalWatch(const std::string& path)
{
    const int wd = inotify_add_watch(fd_, path.c_str(), arrivalMask);
    if (wd < 0) {
        return std::nullopt;
    }
    return wd;
}

void InotifyWatchSet::removeArrivalWatch(int wd)
{
    if (pathByWd_.count(wd) == 0) {
        inotify_rm_watch(fd_, wd);
    }
}

std::optional<int> InotifyWatchSet::addTree(const std::string& root, bool isRoot, const EntryVisitor& visitor)
{
    struct Pending {
        std::string path;
        dev_t parentDevice;
    };
    std::optional<int> rootWatch;
    std::deque<Pending> folders;
    folders.push_back({root, 0});
    bool first = true;
    while (!folders.empty()) {
        if (cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed)) {
            break;
        }
        const Pending folder = std::move(folders.front());
        folders.pop_front();
        const bool atRoot = first;
        const bool followLink = first && isRoot;
        first = false;
        const auto dir = openFolder(folder.path, followLink);
        if (!dir) {
            continue;
        }
        const int dirFd = dirfd(dir.get());
        struct stat self {};
        if (fstat(dirFd, &self) != 0) {
            continue;
        }
        if (routing_.takesOver && routing_.takesOver(folder.path, dirFd, atRoot || self.st_dev != folder.parentDevice)) {
            continue;
        }
        // Watch before reading: what appears after the watch is reported, what was there
        // before is found by the read.
        const auto wd = addWatch(folder.path, followLink);
        if (!wd) {
            if (errno == ENOSPC && routing_.limitReached) {
                routing_.limitReached(folder.path);
            } else if (errno != ENOSPC) {
                const int error = errno;
                logWarning(LogCategory::watch,
                           [&] { return "no watch for folder " + folder.path + ": " + std::strerror(error); });
            }
            continue;
        }
        if (atRoot) {
            rootWatch = wd;
        }
        if (const auto* known = pathFor(*wd); known != nullptr && *known != folder.path) {
            continue; // reached under another root first: walked and reported under that path
        }
        while (const dirent* entry = readdir(dir.get())) {
            if (isDotOrDotDot(entry->d_name)) {
                continue;
            }
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type != DT_DIR && type != DT_REG) {
                continue;
            }
            std::string path = join(folder.path, entry->d_name);
            if (visitor) {
                visitor(Entry{path, type == DT_DIR, dirFd, entry->d_name});
            }
            if (type == DT_DIR) {
                folders.push_back({std::move(path), self.st_dev});
            }
        }
    }
    return rootWatch;
}

void InotifyWatchSet::removeTree(const std::string& path)
{
    std::vector<int> removed;
    for (const auto& [wd, folder] : pathByWd_) {
        if (isAtOrBelow(folder, path)) {
            removed.push_back(wd);
        }
    }
    for (const int wd : removed) {
        inotify_rm_watch(fd_, wd);
        forget(wd);
    }
}

void InotifyWatchSet::forget(int wd)
{
    const auto it = pathByWd_.find(wd);
    if (it == pathByWd_.end()) {
        return;
    }
    wdByPath_.erase(it->second);
    pathByWd_.erase(it);
}

const std::string* InotifyWatchSet::pathFor(int wd) const
{
    const auto it = pathByWd_.find(wd);
    return it == pathByWd_.end() ? nullptr : &it->second;
}

} // namespace cc::platform::linux_backend
