#include "Platform/Linux/Files/InotifyWatchSet.h"

#include "Platform/Log.h"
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

// One walk of a tree, breadth first. A small tree is walked on the calling thread, each folder
// opened, watched and read in turn. A big one is walked by a small pool: helper threads open
// and read folders (most of a walk's time, and it grows with threads), while the calling
// thread adds the watches as the folders are found (the kernel takes those one at a time
// anyway) and asks the routing about each. A folder is read only once its watch is in place:
// what appears after the watch is reported, what was there before is found by the read.
class InotifyWatchSet::Walk {
public:
    Walk(InotifyWatchSet& set, bool isRoot, const EntryVisitor& visitor) : set_(set), isRoot_(isRoot), visitor_(visitor)
    {
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk()
    {
        for (auto& helper : helpers_) {
            helper.join();
        }
    }

    std::optional<int> run(const std::string& root)
    {
        std::deque<Pending> pending{{root, 0}};
        bool atRoot = true;
        while (!pending.empty() && !cancelled()) {
            if (!atRoot && pending.size() > helpWhenWaiting) {
                runOnPool(std::move(pending));
                break;
            }
            auto opened = open(std::move(pending.front()), atRoot && isRoot_);
            pending.pop_front();
            if (opened && watch(*opened, atRoot)) {
                std::vector<Pending> found;
                read(std::move(*opened), found);
                std::move(found.begin(), found.end(), std::back_inserter(pending));
            }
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
        DirHandle dir;
        dev_t device;
    };

    // More folders waiting than this, and the walk goes on on a pool.
    static constexpr std::size_t helpWhenWaiting = 32;
    // Folders open at once, waiting for their watch or their read.
    static constexpr std::size_t maxOpen = 256;
    // Folders a helper opens in one go.
    static constexpr std::size_t openBatch = 16;

    static unsigned helperCount() { return std::clamp(usableCpuCount(), 2U, 6U) - 1; }

    bool cancelled() const { return set_.cancelled_ != nullptr && set_.cancelled_->load(std::memory_order_relaxed); }

    static std::optional<Opened> open(Pending folder, bool followLink)
    {
        auto dir = openFolder(folder.path, followLink);
        struct stat self {};
        if (!dir || fstat(dirfd(dir.get()), &self) != 0) {
            return std::nullopt;
        }
        return Opened{std::move(folder.path), folder.parentDevice, std::move(dir), self.st_dev};
    }

    // On the calling thread: hands the folder to the routing or watches it; true when it is to
    // be read.
    bool watch(const Opened& folder, bool atRoot)
    {
        const auto& routing = set_.routing_;
        const bool crossesDevice = atRoot || folder.device != folder.parentDevice;
        if (routing.takesOver && routing.takesOver(folder.path, dirfd(folder.dir.get()), crossesDevice)) {
            return false;
        }
        const auto wd = set_.addWatch(folder.path, atRoot && isRoot_);
        if (!wd) {
            if (errno == ENOSPC && routing.limitReached) {
                routing.limitReached(folder.path);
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
        const auto* known = set_.pathFor(*wd);
        return known == nullptr || *known == folder.path; // else walked and reported under that path
    }

    // Reads the folder, shows its files and folders to the visitor and adds the folders to
    // `found`; then closes it.
    void read(Opened folder, std::vector<Pending>& found) const
    {
        const int dirFd = dirfd(folder.dir.get());
        while (const dirent* entry = readdir(folder.dir.get())) {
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

    void runOnPool(std::deque<Pending> pending)
    {
        std::unique_lock lock(mutex_);
        outstanding_ = pending.size();
        toOpen_ = std::move(pending);
        for (unsigned i = helperCount(); i > 0; --i) {
            helpers_.emplace_back([this] { help(); });
        }
        for (;;) {
            adderWaiting_ = true;
            adderWake_.wait(lock, [this] { return !toWatch_.empty() || outstanding_ == 0 || cancelled(); });
            adderWaiting_ = false;
            if (outstanding_ == 0 || cancelled()) {
                break;
            }
            std::vector<Opened> batch = std::move(toWatch_);
            toWatch_.clear();
            lock.unlock();
            std::vector<Opened> watched;
            watched.reserve(batch.size());
            for (auto& folder : batch) {
                if (watch(folder, false)) {
                    watched.push_back(std::move(folder));
                }
            }
            const std::size_t dropped = batch.size() - watched.size();
            batch.clear(); // closes the folders not to be read
            lock.lock();
            open_ -= dropped;
            outstanding_ -= dropped;
            std::move(watched.begin(), watched.end(), std::back_inserter(toRead_));
            // Folders to read, or room for opening more (or the end).
            if (idleHelpers_ > 0) {
                helperWake_.notify_all();
            }
        }
        helperWake_.notify_all();
    }

    // A helper: reads the watched folders, and opens the found ones while few are open.
    void help()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idleHelpers_;
            helperWake_.wait(lock, [this] {
                return !toRead_.empty() || (!toOpen_.empty() && open_ < maxOpen) || outstanding_ == 0 || cancelled();
            });
            --idleHelpers_;
            if (outstanding_ == 0 || cancelled()) {
                break;
            }
            if (!toRead_.empty()) {
                Opened folder = std::move(toRead_.front());
                toRead_.pop_front();
                lock.unlock();
                std::vector<Pending> found;
                read(std::move(folder), found);
                lock.lock();
                --open_;
                outstanding_ += found.size();
                --outstanding_;
                std::move(found.begin(), found.end(), std::back_inserter(toOpen_));
                if (idleHelpers_ > 0 && !found.empty()) {
                    helperWake_.notify_all();
                }
            } else {
                const std::size_t count = std::min({openBatch, toOpen_.size(), maxOpen - open_});
                std::vector<Pending> batch(std::make_move_iterator(toOpen_.begin()),
                                           std::make_move_iterator(toOpen_.begin() + static_cast<long>(count)));
                toOpen_.erase(toOpen_.begin(), toOpen_.begin() + static_cast<long>(count));
                open_ += count;
                lock.unlock();
                std::vector<Opened> opened;
                for (auto& folder : batch) {
                    if (auto one = open(std::move(folder), false)) {
                        opened.push_back(std::move(*one));
                    }
                }
                lock.lock();
                const std::size_t failed = count - opened.size();
                open_ -= failed;
                outstanding_ -= failed;
                std::move(opened.begin(), opened.end(), std::back_inserter(toWatch_));
            }
            if (adderWaiting_ && (!toWatch_.empty() || outstanding_ == 0)) {
                adderWake_.notify_one();
            }
        }
        // The others see the end (or the cancel) too.
        helperWake_.notify_all();
        adderWake_.notify_one();
    }

    InotifyWatchSet& set_;
    const bool isRoot_;
    const EntryVisitor& visitor_;
    std::optional<int> rootWatch_;

    std::mutex mutex_;
    std::condition_variable adderWake_;
    std::condition_variable helperWake_;
    std::deque<Pending> toOpen_;
    std::vector<Opened> toWatch_;
    std::deque<Opened> toRead_;
    std::size_t outstanding_ = 0; // folders found and not yet done with
    std::size_t open_ = 0; // of them, open (or being opened)
    std::size_t idleHelpers_ = 0;
    bool adderWaiting_ = false;
    std::vector<std::thread> helpers_;
};

std::optional<int> InotifyWatchSet::addTree(const std::string& root, bool isRoot, const EntryVisitor& visitor)
{
    Walk walk(*this, isRoot, visitor);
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
