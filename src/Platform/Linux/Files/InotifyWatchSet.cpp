#include "Platform/Linux/Files/InotifyWatchSet.h"

#include "Platform/Log.h"
#include "Platform/Portable/UniqueFd.h"
#include "Platform/Portable/UsableCpus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cc::platform::linux_backend {

namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Added to whatever the folder's watch already asks for: a folder of the set keeps its events.
constexpr std::uint32_t arrivalMask = IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

UniqueFd openFolder(const std::string& path, bool followLink)
{
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

InotifyWatchSet::InotifyWatchSet(int inotifyFd, std::size_t maxWatches) : fd_(inotifyFd), maxWatches_(maxWatches)
{
}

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

std::optional<int> InotifyWatchSet::addWatch(const std::string& path, bool isRoot, bool* watchedElsewhere)
{
    if (pathByWd_.size() >= maxWatches_ && wdByPath_.count(path) == 0) {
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
    const auto [known, added] = pathByWd_.try_emplace(wd, path);
    if (added) {
        wdByPath_.emplace(path, wd);
    }
    if (watchedElsewhere != nullptr) {
        *watchedElsewhere = !added && known->second != path;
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

// One walk of a tree, breadth first. A small tree is walked on the calling thread, each folder
// opened, watched and read in turn. A big one is walked by a small pool, the calling thread
// among them, each walker doing the same with the folders it takes: opening and reading are
// most of a walk's time, and they grow with threads. The watches and the routing are taken one
// walker at a time. A folder is read only once its watch is in place: what appears after the
// watch is reported, what was there before is found by the read.
class InotifyWatchSet::Walk {
public:
    Walk(InotifyWatchSet& set, bool isRoot, const Routing& routing, const EntryVisitor& visitor)
        : set_(set), isRoot_(isRoot), routing_(routing), visitor_(visitor)
    {
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    std::optional<int> run(const std::string& root)
    {
        std::deque<Pending> pending{{root, 0}};
        std::vector<Pending> found;
        std::vector<char> buffer(readBufferBytes);
        bool atRoot = true;
        while (!pending.empty() && !cancelled()) {
            if (!atRoot && pending.size() > helpWhenWaiting) {
                runOnPool(std::move(pending));
                break;
            }
            visit(std::move(pending.front()), atRoot, found, buffer);
            pending.pop_front();
            std::move(found.begin(), found.end(), std::back_inserter(pending));
            found.clear();
            atRoot = false;
        }
        return rootWatch_;
    }

private:
    struct Pending {
        std::string path;
        dev_t parentDevice;
    };
    struct Opened {
        std::string path;
        dev_t parentDevice;
        UniqueFd dir;
        dev_t device;
    };

    // More folders waiting than this, and the walk goes on on a pool.
    static constexpr std::size_t helpWhenWaiting = 32;
    // Folders a walker takes in one go.
    static constexpr std::size_t takeAtOnce = 8;
    static constexpr std::size_t readBufferBytes = 32 * 1024;

    // Walkers besides the calling thread.
    static unsigned helperCount() { return std::clamp(usableCpuCount(), 2U, 6U) - 1; }

    bool cancelled() const { return set_.cancelled_ != nullptr && set_.cancelled_->load(std::memory_order_relaxed); }

    // Opens, watches and reads one folder; the folders found in it are added to `found`.
    void visit(Pending folder, bool atRoot, std::vector<Pending>& found, std::vector<char>& buffer)
    {
        auto opened = open(std::move(folder), atRoot && isRoot_);
        if (opened && watch(*opened, atRoot)) {
            read(*opened, found, buffer);
        }
    }

    static std::optional<Opened> open(Pending folder, bool followLink)
    {
        auto dir = openFolder(folder.path, followLink);
        struct stat self {};
        if (!dir || fstat(dir.get(), &self) != 0) {
            return std::nullopt;
        }
        return Opened{std::move(folder.path), folder.parentDevice, std::move(dir), self.st_dev};
    }

    // Hands the folder to the routing or watches it, one walker at a time; true when it is to
    // be read.
    bool watch(const Opened& folder, bool atRoot)
    {
        std::lock_guard lock(watchMutex_);
        const bool crossesDevice = atRoot || folder.device != folder.parentDevice;
        if (routing_.takesOver && routing_.takesOver(folder.path, folder.dir.get(), crossesDevice)) {
            return false;
        }
        bool watchedElsewhere = false;
        const auto wd = set_.addWatch(folder.path, atRoot && isRoot_, &watchedElsewhere);
        if (!wd) {
            if (errno == ENOSPC && routing_.limitReached) {
                routing_.limitReached(folder.path);
            } else if (errno != ENOSPC) {
                const int error = errno;
                logWarning(LogCategory::watch,
                           [&] { return "no watch for folder " + folder.path + ": " + std::strerror(error); });
            }
            return false;
        }
        if (atRoot) {
            rootWatch_ = wd;
        }
        return !watchedElsewhere; // else walked and reported under that path
    }

    // Reads the folder, shows its files and folders to the visitor and adds the folders to
    // `found`.
    void read(const Opened& folder, std::vector<Pending>& found, std::vector<char>& buffer) const
    {
        const int dirFd = folder.dir.get();
        for (;;) {
            // Read straight, without a DIR stream: opening one costs a stat and an fcntl more
            // per folder.
            const ssize_t length = getdents64(dirFd, buffer.data(), buffer.size());
            if (length <= 0) {
                return;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
                at += entry->d_reclen;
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
                if (visitor_) {
                    visitor_(Entry{path, type == DT_DIR, dirFd, entry->d_name});
                }
                if (type == DT_DIR) {
                    found.push_back({std::move(path), folder.device});
                }
            }
        }
    }

    void runOnPool(std::deque<Pending> pending)
    {
        {
            std::lock_guard lock(mutex_);
            outstanding_ = pending.size();
            toVisit_ = std::move(pending);
        }
        std::vector<std::thread> helpers;
        for (unsigned i = helperCount(); i > 0; --i) {
            helpers.emplace_back([this] { walk(); });
        }
        walk();
        for (auto& helper : helpers) {
            helper.join(); // nothing is visited once the walk has returned
        }
    }

    // A walker: visits the folders waiting until none is left (or the walk is cancelled).
    void walk()
    {
        std::vector<Pending> taken;
        std::vector<Pending> found;
        std::vector<char> buffer(readBufferBytes);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !toVisit_.empty() || outstanding_ == 0 || cancelled(); });
            if (outstanding_ == 0 || cancelled()) {
                break;
            }
            const std::size_t count = std::min(takeAtOnce, toVisit_.size());
            taken.assign(std::make_move_iterator(toVisit_.begin()),
                         std::make_move_iterator(toVisit_.begin() + static_cast<long>(count)));
            toVisit_.erase(toVisit_.begin(), toVisit_.begin() + static_cast<long>(count));
            if (!toVisit_.empty()) {
                wake_.notify_one(); // one more walker, for what is left
            }
            lock.unlock();
            for (auto& folder : taken) {
                if (!cancelled()) {
                    visit(std::move(folder), false, found, buffer);
                }
            }
            lock.lock();
            outstanding_ = outstanding_ + found.size() - count;
            const bool more = !found.empty();
            std::move(found.begin(), found.end(), std::back_inserter(toVisit_));
            found.clear();
            if (outstanding_ == 0) {
                wake_.notify_all();
            } else if (more) {
                wake_.notify_one(); // who takes them wakes the next while more are left
            }
        }
        // The others see the end (or the cancel) too.
        wake_.notify_all();
    }

    InotifyWatchSet& set_;
    const bool isRoot_;
    const Routing& routing_;
    const EntryVisitor& visitor_;
    std::optional<int> rootWatch_;

    std::mutex watchMutex_; // the set's maps, the kernel's watches and the routing
    std::mutex mutex_; // the folders waiting
    std::condition_variable wake_;
    std::deque<Pending> toVisit_;
    std::size_t outstanding_ = 0; // folders found and not yet done with
};

std::optional<int> InotifyWatchSet::addTree(const std::string& root, bool isRoot, const Routing& routing,
                                            const EntryVisitor& visitor)
{
    Walk walk(*this, isRoot, routing, visitor);
    return walk.run(root);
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
