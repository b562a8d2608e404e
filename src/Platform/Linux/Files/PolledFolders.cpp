#include "Platform/Linux/Files/PolledFolders.h"

#include "Platform/EventStream.h"
#include "Platform/Linux/Files/InotifyWatchSet.h"
#include "Platform/Portable/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace cc::platform::linux_backend {

namespace {

// How recent a folder's last change must be for a first read to be repeated at the next round.
constexpr std::chrono::seconds recentChange{10};

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

PolledFolders::Stamp stampOf(const struct stat& info)
{
    PolledFolders::Stamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    stamp.isDir = S_ISDIR(info.st_mode);
    stamp.isFile = S_ISREG(info.st_mode);
    return stamp;
}

std::optional<PolledFolders::Stamp> folderStamp(const std::string& path, bool followLink)
{
    struct stat info {};
    if ((followLink ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return stampOf(info);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::uint32_t kindFlags(const PolledFolders::Stamp& stamp)
{
    return stamp.isDir ? eventflags::itemIsDir : stamp.isFile ? eventflags::itemIsFile : eventflags::itemIsSymlink;
}

} // namespace

PolledFolders::WallTime PolledFolders::toWallTime(const timespec& time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(time.tv_sec)
                                                                   + std::chrono::nanoseconds(time.tv_nsec)));
}

bool operator==(const PolledFolders::Stamp& a, const PolledFolders::Stamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && sameTime(a.modified, b.modified)
        && sameTime(a.changed, b.changed) && a.isDir == b.isDir && a.isFile == b.isFile;
}

void PolledFolders::add(const std::string& root, Existing existing, WallTime since)
{
    if (covers(root)) {
        return;
    }
    std::vector<std::string> inner;
    for (auto it = roots_.lower_bound(root); it != roots_.end() && it->starts_with(root); ++it) {
        if (InotifyWatchSet::isAtOrBelow(*it, root)) {
            inner.push_back(*it);
        }
    }
    for (const auto& path : inner) {
        remove(path);
    }
    roots_.insert(root);
    addFolder(root, true, existing, since);
}

void PolledFolders::remove(const std::string& root)
{
    roots_.erase(root);
    dropTree(root);
}

bool PolledFolders::covers(const std::string& path) const
{
    if (roots_.empty()) {
        return false;
    }
    std::string ancestor = path;
    for (;;) {
        if (roots_.count(ancestor) != 0) {
            return true;
        }
        const auto slash = ancestor.rfind('/');
        if (slash == std::string::npos || ancestor.size() <= 1) {
            return false;
        }
        ancestor.resize(slash == 0 ? 1 : slash);
    }
}

void PolledFolders::poll()
{
    // First the times of every folder; only the folders whose times changed are read, after
    // the look at all (a read adds and drops folders).
    //
    // Folders come in path order, so a folder's parent usually is open already: each folder
    // is looked at by its name in its open parent, which costs the kernel less than a whole
    // path, and only folders that hold folders are opened.
    struct OpenFolder {
        const std::string* path;
        UniqueFd fd;
    };
    std::vector<std::string> due;
    std::vector<OpenFolder> open;
    for (auto& [path, folder] : folders_) {
        if (cancelled()) {
            return;
        }
        while (!open.empty()
               && !(path.size() > open.back().path->size() && path.starts_with(*open.back().path)
                    && path[open.back().path->size()] == '/')) {
            open.pop_back();
        }
        const auto slash = path.rfind('/');
        const bool parentOpen = !folder.followLink && !open.empty() && open.back().path->size() == slash;
        const char* name = path.c_str() + slash + 1;
        struct stat info {};
        const int result = parentOpen ? fstatat(open.back().fd.get(), name, &info, AT_SYMLINK_NOFOLLOW)
            : folder.followLink       ? stat(path.c_str(), &info)
                                      : lstat(path.c_str(), &info);
        if (result == 0 && S_ISDIR(info.st_mode) && folder.holdsFolders) {
            constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
            UniqueFd fd(parentOpen ? openat(open.back().fd.get(), name, flags | O_NOFOLLOW)
                                   : ::open(path.c_str(), flags | (folder.followLink ? 0 : O_NOFOLLOW)));
            if (fd) {
                open.push_back({&path, std::move(fd)});
            }
        }
        if (result != 0 || !S_ISDIR(info.st_mode)) {
            if (!folder.entries.empty() && roots_.count(path) != 0) {
                due.push_back(path); // a root that went away
            }
            continue; // a folder below a root: the read of its parent tells
        }
        const auto stamp = stampOf(info);
        const bool changed = !(stamp == folder.stamp);
        if (changed || folder.readAgain) {
            due.push_back(path);
        }
    }
    open.clear(); // the reads below add and drop folders
    for (const auto& path : due) {
        if (cancelled()) {
            return;
        }
        const auto it = folders_.find(path);
        if (it == folders_.end()) {
            continue; // its tree went away with a folder read before it
        }
        Folder& folder = it->second;
        const auto stamp = folderStamp(path, folder.followLink);
        if (!stamp) {
            // A root that went away: when it is back, all it holds is new.
            for (const auto& [name, entry] : folder.entries) {
                if (entry.isDir) {
                    dropTree(InotifyWatchSet::join(path, name));
                }
            }
            folder.entries.clear();
            folder.stamp = Stamp{};
            continue;
        }
        // File times come from a coarse clock: a change made in the same tick as this read
        // would leave the folder's times as they are, so a folder is read once more after
        // its times last changed.
        folder.readAgain = !(*stamp == folder.stamp);
        folder.stamp = *stamp;
        read(path, folder, Existing::created, {});
    }
}

void PolledFolders::addFolder(const std::string& path, bool followLink, Existing existing, WallTime since)
{
    if (cancelled()) {
        return;
    }
    Folder& folder = folders_[path];
    folder.followLink = followLink;
    if (const auto stamp = folderStamp(path, followLink)) {
        folder.stamp = *stamp;
        // Changed lately (by this machine's clock, with room for a server's): a change in the
        // same tick as this read would not show in its times, so it is read once more.
        const auto changed = std::max(toWallTime(stamp->modified), toWallTime(stamp->changed));
        folder.readAgain = std::chrono::system_clock::now() - changed < recentChange;
        read(path, folder, existing, since);
    }
}

bool PolledFolders::read(const std::string& path, Folder& folder, Existing existing, WallTime since)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return false;
    }
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return false;
    }
    std::map<std::string, Stamp> now;
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        struct stat info {};
        if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
            continue;
        }
        now.emplace(name, stampOf(info));
    }
    dir.reset();

    auto before = std::move(folder.entries);
    folder.holdsFolders = std::any_of(now.begin(), now.end(), [](const auto& entry) { return entry.second.isDir; });
    folder.entries = now; // before any folder below is added: `folder` stays valid, the map is not rehashed
    for (const auto& [name, stamp] : now) {
        const auto childPath = InotifyWatchSet::join(path, name);
        const auto old = before.find(name);
        if (old == before.end()) {
            entryAppeared(childPath, stamp, existing, since);
            continue;
        }
        const Stamp previous = old->second;
        before.erase(old);
        if (previous.inode != stamp.inode || previous.device != stamp.device || previous.isDir != stamp.isDir
            || previous.isFile != stamp.isFile) {
            // Replaced by something else under the same name (moved over it, made again).
            if (previous.isDir) {
                dropTree(childPath);
                report_(childPath, eventflags::itemRemoved | eventflags::itemIsDir);
            }
            if (!stamp.isDir) {
                report_(childPath, eventflags::itemCreated | eventflags::itemRenamed | kindFlags(stamp));
            } else {
                entryAppeared(childPath, stamp, Existing::created, {});
            }
            continue;
        }
        if (stamp.isFile && (stamp.size != previous.size || !sameTime(stamp.modified, previous.modified))) {
            report_(childPath, eventflags::itemModified | eventflags::itemIsFile);
        } else if (!stamp.isDir && !sameTime(stamp.changed, previous.changed)) {
            report_(childPath, eventflags::itemInodeMetaMod | kindFlags(stamp));
        }
    }
    for (const auto& [name, stamp] : before) {
        const auto childPath = InotifyWatchSet::join(path, name);
        if (stamp.isDir) {
            dropTree(childPath);
        }
        report_(childPath, eventflags::itemRemoved | kindFlags(stamp));
    }
    return true;
}

void PolledFolders::entryAppeared(const std::string& path, const Stamp& stamp, Existing existing, WallTime since)
{
    switch (existing) {
    case Existing::unreported:
        break;
    case Existing::changedSince:
        if (stamp.isFile && std::max(toWallTime(stamp.modified), toWallTime(stamp.changed)) >= since) {
            report_(path, eventflags::itemModified | eventflags::itemIsFile);
        }
        break;
    case Existing::created:
        report_(path,
                eventflags::itemCreated | kindFlags(stamp)
                    | (stamp.isFile && stamp.size > 0 ? eventflags::itemModified : 0U));
        break;
    }
    if (stamp.isDir) {
        addFolder(path, false, existing, since);
    }
}

void PolledFolders::dropTree(const std::string& path)
{
    for (auto it = folders_.lower_bound(path); it != folders_.end() && it->first.starts_with(path);) {
        if (InotifyWatchSet::isAtOrBelow(it->first, path)) {
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace cc::platform::linux_backend
