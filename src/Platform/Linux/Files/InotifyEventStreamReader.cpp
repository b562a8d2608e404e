#include "Platform/Linux/Files/InotifyEventStreamReader.h"

#include "Platform/Linux/Files/EventBatch.h"
#include "Platform/Linux/Files/InotifyMissingRoots.h"
#include "Platform/Linux/Files/InotifyWatchSet.h"
#include "Platform/Linux/Files/PolledFolders.h"
#include "Platform/Linux/Files/WatchLimit.h"
#include "Platform/Portable/LinkFollowing.h"
#include "Platform/Portable/UniqueFd.h"
#include "Platform/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace cc::platform::linux_backend {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// inotify masks and the event flags they stand for. A change that is not a folder is
// reported as a file. A close after writing is no modification by itself: every write (and
// truncation) is already an IN_MODIFY, and a file opened for writing but left alone was not
// modified; it only tells that a writer let go.
struct MaskFlags {
    std::uint32_t mask;
    std::uint32_t flags;
};
constexpr std::array<MaskFlags, 8> flagTable{{
    {IN_CLOSE_WRITE, eventflags::itemClosedAfterWrite},
    {IN_CREATE, eventflags::itemCreated},
    {IN_MODIFY, eventflags::itemModified},
    {IN_ATTRIB, eventflags::itemInodeMetaMod},
    {IN_MOVED_FROM, eventflags::itemRenamed},
    {IN_MOVED_TO, eventflags::itemRenamed},
    {IN_DELETE, eventflags::itemRemoved},
    {IN_ISDIR, eventflags::itemIsDir},
}};

std::uint32_t flagsForMask(std::uint32_t mask)
{
    std::uint32_t flags = (mask & IN_ISDIR) ? 0 : eventflags::itemIsFile;
    for (const auto& entry : flagTable) {
        if (mask & entry.mask) {
            flags |= entry.flags;
        }
    }
    return flags;
}

// Our own copies are written as ".~<name>.tmp" and renamed into place.
bool isOwnTemporary(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.size() >= 6 && name.starts_with(".~") && name.ends_with(".tmp");
}

bool isSymlink(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

WallTime changeTime(const struct stat& info)
{
    return std::max(PolledFolders::toWallTime(info.st_mtim), PolledFolders::toWallTime(info.st_ctim));
}

bool atOrAfter(const statx_timestamp& time, const timespec& since)
{
    return time.tv_sec > since.tv_sec
        || (time.tv_sec == since.tv_sec && static_cast<long>(time.tv_nsec) >= since.tv_nsec);
}

// The whole of a small file read through `fd` from its start.
std::string readAll(int fd)
{
    std::string text;
    char buffer[8192];
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return text;
    }
    for (;;) {
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(length));
    }
}

// File times come from a coarse clock; a rescan looks back this much further.
constexpr std::chrono::seconds rescanSlack{1};
constexpr std::size_t readBufferBytes = 1 << 20;
constexpr int maxReadsPerDrain = 16;
constexpr std::size_t rememberedMoves = 64;
constexpr std::chrono::milliseconds pollRetryDelay{50};
// A file renamed within this time of its last write was being written under a temporary name
// (a download, an atomic save): its new name is reported as created.
constexpr std::chrono::seconds freshWriteWindow{10};
constexpr std::chrono::seconds freshWritePruneInterval{1};
constexpr int maxRootAttempts = 8;

} // namespace

std::int64_t threadCpuNanoseconds(clockid_t clock)
{
    timespec time{};
    if (clock_gettime(clock, &time) != 0) {
        return -1;
    }
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// Everything the reader thread owns once the stream has started.
class InotifyEventStream::Reader::State {
public:
    explicit State(InotifyEventStream& stream)
        : stream_(stream)
        , watches_(*stream.watches_)
        , missing_(watches_)
        , polled_([this](std::string path, std::uint32_t flags) { reportFound(std::move(path), flags); })
        , rootWatches_(stream.roots_.size())
        , rootsReached_(stream.roots_.size())
        , rootNameWatches_(stream.roots_.size())
        , buffer_(readBufferBytes / sizeof(std::uint64_t))
        , lastDrained_(std::chrono::system_clock::now())
        , mountTable_(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
    {
        watches_.setCancelFlag(&stream_.stopping_);
        polled_.setCancelFlag(&stream_.stopping_);
    }

    void run()
    {
        // The mount points that matter are known before the walk: one mounted during it is
        // noticed as a change.
        if (mountTable_) {
            relevantMounts_ = relevantMounts();
        }
        watchRoots();
        publishCounts();
        stream_.walked_ = true;
        noticeNotWatchedLive();
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (!batch_.empty() && now >= dueTime()) {
                flush(now);
                continue;
            }
            if (!polled_.empty() && now >= nextPoll_) {
                polled_.poll();
                nextPoll_ = now + stream_.options_.pollInterval;
                publishCounts();
                continue;
            }
            // While a batch is gathered the kernel queue is read at intervals, in big chunks;
            // otherwise the reader sleeps until the kernel has events.
            std::optional<std::chrono::steady_clock::duration> wait;
            if (!batch_.empty()) {
                wait =
                    std::min<std::chrono::steady_clock::duration>(dueTime() - now, stream_.options_.gatherReadInterval);
            }
            if (!polled_.empty()) {
                wait = std::min<std::chrono::steady_clock::duration>(wait.value_or(nextPoll_ - now), nextPoll_ - now);
            }
            const int timeoutMs =
                wait ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count()) : -1;
            const auto wake = await(timeoutMs, batch_.empty());
            if (wake.stop) {
                break;
            }
            if (wake.mounts) {
                mountsChanged();
            }
            drain();
            now = std::chrono::steady_clock::now();
            if (!batch_.empty() && now >= dueTime()) {
                flush(now);
            }
        }
        stream_.finalReaderCpuNs_ = threadCpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
    }

private:
    // What a walk reports of what it finds in the folders it hands to polling.
    struct WalkMode {
        PolledFolders::Existing existing = PolledFolders::Existing::unreported;
        WallTime since{};
    };

    struct Wake {
        bool stop = false;
        bool mounts = false;
    };

    // Polls the wake descriptor, the mount table and, with `withInotify`, the inotify
    // descriptor. A wake or inotify descriptor that is no longer usable ends the reader; a
    // failing poll (out of memory) is tried again after a pause.
    Wake await(int timeoutMs, bool withInotify)
    {
        std::array<pollfd, 3> fds{{{stream_.wakeFd_, POLLIN, 0},
                                   {mountTable_ ? mountTable_.get() : -1, POLLPRI, 0},
                                   {stream_.inotifyFd_, POLLIN, 0}}};
        const nfds_t count = withInotify ? 3 : 2;
        int ready = 0;
        while ((ready = poll(fds.data(), count, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (ready < 0) {
            std::this_thread::sleep_for(pollRetryDelay);
            return {};
        }
        constexpr short broken = POLLERR | POLLNVAL;
        Wake wake;
        wake.stop = (fds[0].revents & (POLLIN | broken)) != 0 || (fds[2].revents & broken) != 0;
        // The mount table tells of a change with POLLERR and POLLPRI.
        wake.mounts = (fds[1].revents & (POLLPRI | POLLERR)) != 0;
        return wake;
    }

    // Watches the roots there are and waits for the others; what changed since `start` in a
    // folder the walk had not reached yet is reported from its times.
    void watchRoots()
    {
        for (std::size_t i = 0; i < stream_.roots_.size() && !stream_.stopping_; ++i) {
            const auto& root = stream_.roots_[i];
            if (missing_.wait(i, root)) {
                continue;
            }
            const WalkMode sinceStart{PolledFolders::Existing::changedSince,
                                      PolledFolders::toWallTime(stream_.startedAt_)};
            if (!addRootTree(i, sinceStart,
                             [this](const InotifyWatchSet::Entry& entry) { reportIfChangedSinceStart(entry); })) {
                watchRoot(i, true); // changed while it was walked: looked at again
            }
        }
    }

    // Watches the tree of root `index` where its path leads, checked before and after the
    // watch is in place: a root that leads elsewhere afterwards (swapped meanwhile) is not
    // watched, and nothing its walk found is reported. False then.
    bool addRootTree(std::size_t index, const WalkMode& mode, const InotifyWatchSet::EntryVisitor& visitor)
    {
        const auto& root = stream_.roots_[index];
        const auto before = reachFolder(root, FollowLinks::ownThroughout);
        rootWatches_[index] = before.found ? walkTree(root, true, mode, visitor) : std::nullopt;
        const auto after = reachFolder(root, FollowLinks::ownThroughout);
        if (!before.found || after != before) {
            watches_.removeTree(root);
            rootWatches_[index].reset();
            dropReportsBelow(root);
            return false;
        }
        rootsReached_[index] = after;
        watchRootName(index);
        return true;
    }

    // A root reached through a link of the user's own: the link can be removed or replaced
    // without the folder it led to noticing, so its name is watched in the folder that holds it.
    // The watch stays until the stream ends: the folder's watch may be shared with a root that
    // waits there, and a stale one only brings events that name nothing watched here.
    void watchRootName(std::size_t index)
    {
        auto& nameWatch = rootNameWatches_[index];
        nameWatch.wd.reset();
        std::string root = stream_.roots_[index];
        while (root.size() > 1 && root.back() == '/') {
            root.pop_back();
        }
        struct stat info {};
        const auto slash = root.rfind('/');
        if (lstat(root.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || slash == std::string::npos) {
            return;
        }
        nameWatch.name = root.substr(slash + 1);
        const std::string parent = slash == 0 ? std::string("/") : root.substr(0, slash);
        nameWatch.wd = watches_.addArrivalWatch(parent);
        // The link removed or moved away, too (added to whatever the folder's watch asks for).
        if (nameWatch.wd) {
            inotify_add_watch(stream_.inotifyFd_, parent.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_MASK_ADD);
        }
    }

    // A root that waited may have released the folder watch a root's name was watched with:
    // added again (adding to a watch that exists is no change).
    void refreshRootNames()
    {
        for (std::size_t i = 0; i < rootNameWatches_.size(); ++i) {
            if (rootNameWatches_[i].wd && rootWatches_[i]) {
                watchRootName(i);
            }
        }
    }

    // Something appeared or went under the name of a root in the folder of watch `wd`: a root
    // that leads elsewhere now is watched again where it leads (or waited for).
    void rootNameChanged(int wd, std::string_view name)
    {
        for (std::size_t i = 0; i < rootNameWatches_.size(); ++i) {
            const auto& nameWatch = rootNameWatches_[i];
            if (nameWatch.wd != wd || nameWatch.name != name || !rootWatches_[i]) {
                continue;
            }
            if (reachFolder(stream_.roots_[i], FollowLinks::ownThroughout) != rootsReached_[i]) {
                watches_.removeTree(stream_.roots_[i]);
                watchRoot(i, true);
            }
        }
    }

    // Watches `path` with its tree (see `InotifyWatchSet::addTree`); folders of it that are
    // handed to polling are polled with `mode`, which says what of their present contents is
    // reported.
    std::optional<int> walkTree(const std::string& path, bool isRoot, const WalkMode& mode,
                                const InotifyWatchSet::EntryVisitor& visitor = {})
    {
        const InotifyWatchSet::Routing routing{[this, mode](const std::string& folder, int dirFd, bool crossesDevice) {
                                                   return takeOverFolder(folder, dirFd, crossesDevice, mode);
                                               },
                                               [this, mode](const std::string& folder) { limitReached(folder, mode); }};
        return watches_.addTree(path, isRoot, routing, visitor);
    }

    // Takes out of the batch what lies at or below `root`.
    void dropReportsBelow(const std::string& root)
    {
        const std::lock_guard lock(foundLock_);
        auto events = batch_.take();
        lastFile_.valid = false;
        for (std::size_t i = 0; i < events.paths.size(); ++i) {
            if (!InotifyWatchSet::isAtOrBelow(events.paths[i], root)) {
                batch_.add(std::move(events.paths[i]), events.flags[i]);
            }
        }
    }

    // A folder that appeared meanwhile is not reported itself (the walk goes into it anyway,
    // and what it holds is new): one look at the times of each file is all the walk adds.
    void reportIfChangedSinceStart(const InotifyWatchSet::Entry& entry)
    {
        if (entry.isDir) {
            if (const auto walked = ++walkedFolders_; walked % 256 == 0) {
                stream_.watched_ = walked; // progress, for diagnostics
            }
            return;
        }
        struct statx info {};
        if (statx(entry.dirFd, entry.name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                  STATX_BTIME | STATX_MTIME | STATX_CTIME, &info)
            != 0) {
            return;
        }
        const auto& since = stream_.startedAt_;
        std::uint32_t flags = 0;
        if ((info.stx_mask & STATX_BTIME) != 0 && atOrAfter(info.stx_btime, since)) {
            flags |= eventflags::itemCreated;
        }
        if (atOrAfter(info.stx_mtime, since)) {
            flags |= eventflags::itemModified;
        }
        if (flags == 0 && atOrAfter(info.stx_ctime, since)) {
            flags |= eventflags::itemInodeMetaMod;
        }
        if (flags != 0) {
            reportFound(entry.path, flags | eventflags::itemIsFile);
        }
    }

    // A folder a walk with `mode` reached: polled (with its tree) when it is polled already or
    // lies on a file system whose changes are not all seen here.
    bool takeOverFolder(const std::string& path, int dirFd, bool crossesDevice, const WalkMode& mode)
    {
        if (polled_.covers(path)) {
            return true;
        }
        if (!crossesDevice) {
            return false;
        }
        const auto type = fileSystemTypeOf(dirFd);
        if (!type || stream_.options_.watchKindFor(*type) != WatchKind::polled) {
            return false;
        }
        pollInstead(path, fileSystemTypeName(*type) + " file system", mode);
        return true;
    }

    // The kernel's watch limit left `path` without a watch in a walk with `mode`: it is polled,
    // and the user told.
    void limitReached(const std::string& path, const WalkMode& mode)
    {
        pollInstead(path, "watch limit reached", mode);
        limitPaths_.insert(path);
    }

    void pollInstead(const std::string& path, const std::string& reason, const WalkMode& mode)
    {
        logWarning(LogCategory::watch, [&] {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(stream_.options_.pollInterval).count();
            const auto every = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
            return "folder " + path + " is looked at every " + every + " instead of watched live: " + reason;
        });
        polledReasons_[path] = reason;
        polledChanged_ = true;
        watches_.removeTree(path);
        if (polled_.empty()) {
            nextPoll_ = std::chrono::steady_clock::now() + stream_.options_.pollInterval;
        }
        polled_.add(path, mode.existing, mode.since);
    }

    // Tells the main thread of the folders the watch limit left out, when there are more.
    void noticeNotWatchedLive()
    {
        if (limitPaths_.size() <= noticedLimitPaths_) {
            return;
        }
        noticedLimitPaths_ = limitPaths_.size();
        NotWatchedLiveNotice notice;
        notice.paths.assign(limitPaths_.begin(), limitPaths_.end());
        notice.pollInterval = std::chrono::duration<double>(stream_.options_.pollInterval).count();
        notice.remedy = watchLimitRemedy(suggestedWatchLimit(currentWatchLimit(), polled_.folderCount()));
        stream_.mainQueue_.async([delivery = stream_.delivery_, notice = std::move(notice)] {
            if (delivery->alive && delivery->notWatchedLive) {
                delivery->notWatchedLive(notice);
            }
        });
    }

    bool isRootNameWatch(int wd) const
    {
        return std::any_of(rootNameWatches_.begin(), rootNameWatches_.end(),
                           [wd](const RootNameWatch& watch) { return watch.wd == wd; });
    }

    // The roots not read now, for the main thread; the main thread is told of each root that
    // turned into a path through another user's link (once until it is read again).
    void publishRoots()
    {
        if (!rootsChanged_) {
            return;
        }
        rootsChanged_ = false;
        std::vector<UnreadRoot> unread;
        std::set<std::size_t> refused;
        for (const auto& [index, isRefused] : missing_.waitingRoots()) {
            const auto& root = stream_.roots_[index];
            unread.push_back(
                {root, isRefused ? "a link of another user leads to it: not followed" : "not there", isRefused});
            if (!isRefused) {
                continue;
            }
            refused.insert(index);
            if (toldRefused_.count(index) == 0) {
                logWarning(LogCategory::watch,
                           [&] { return "folder " + root + " is no longer read: a link of another user leads to it"; });
                stream_.mainQueue_.async([delivery = stream_.delivery_, root] {
                    if (delivery->alive && delivery->rootRefused) {
                        delivery->rootRefused(root);
                    }
                });
            }
        }
        toldRefused_ = std::move(refused);
        const std::lock_guard lock(stream_.polledFoldersMutex_);
        stream_.unreadRoots_ = std::move(unread);
    }

    void publishCounts()
    {
        publishRoots();
        stream_.watched_ = watches_.watchCount();
        stream_.polled_ = polled_.folderCount();
        if (polledChanged_) {
            polledChanged_ = false;
            std::vector<PolledFolder> folders;
            for (const auto& [path, reason] : polledReasons_) {
                folders.push_back({path, reason});
            }
            const std::lock_guard lock(stream_.polledFoldersMutex_);
            stream_.polledFolders_ = std::move(folders);
        }
    }

    // The mount points at, below or above a root (by its real path).
    std::set<std::string> relevantMounts() const
    {
        std::vector<std::string> roots;
        for (const auto& root : stream_.roots_) {
            if (char* real = realpath(root.c_str(), nullptr)) {
                roots.emplace_back(real);
                std::free(real);
            }
        }
        std::set<std::string> relevant;
        for (auto& point : mountPointsIn(readAll(mountTable_.get()))) {
            if (std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
                    return InotifyWatchSet::isAtOrBelow(point, root) || InotifyWatchSet::isAtOrBelow(root, point);
                })) {
                relevant.insert(std::move(point));
            }
        }
        return relevant;
    }

    // Something was mounted or unmounted. When it touches the trees, folders polled for their
    // file system are looked at again and the trees walked again, so that each folder is
    // watched the way its file system asks for now. What a new mount held before the change is
    // not new.
    void mountsChanged()
    {
        auto relevant = relevantMounts();
        if (relevant == relevantMounts_) {
            return;
        }
        relevantMounts_ = std::move(relevant);
        const std::set<std::string> polledRoots = polled_.roots();
        for (const auto& root : polledRoots) {
            if (limitPaths_.count(root) != 0) {
                continue;
            }
            const UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const auto type = dir ? fileSystemTypeOf(dir.get()) : std::nullopt;
            if (!type || stream_.options_.watchKindFor(*type) != WatchKind::polled) {
                polled_.remove(root);
                polledReasons_.erase(root);
                polledChanged_ = true;
            }
        }
        // A file written into a share between its mount and now (or into the folder under it,
        // between its unmount and now) is reported; what it held before is not.
        rescan(std::chrono::system_clock::now() - rescanSlack);
        publishCounts();
    }

    SteadyTime dueTime() const
    {
        if (stream_.noDefer_) {
            return lastDelivery_ ? *lastDelivery_ + latency() : SteadyTime::min();
        }
        return firstPending_ + latency();
    }

    std::chrono::steady_clock::duration latency() const
    {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(stream_.latency_);
    }

    void drain()
    {
        auto* bytes = reinterpret_cast<char*>(buffer_.data());
        const std::size_t capacity = buffer_.size() * sizeof(std::uint64_t);
        for (int reads = 0; reads < maxReadsPerDrain; ++reads) {
            const auto before = std::chrono::system_clock::now();
            const ssize_t length = read(stream_.inotifyFd_, bytes, capacity);
            if (length < 0 && errno == EINTR) {
                continue;
            }
            readTime_ = std::chrono::steady_clock::now();
            if (length <= 0) {
                // Everything that happened before this read has been taken in.
                lastDrained_ = before;
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(bytes + offset);
                take(*event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (lostSince_) {
            ++stream_.overflows_;
            rescan(*lostSince_ - rescanSlack);
            lostSince_.reset();
        }
        pruneFreshWrites();
        publishCounts();
        noticeNotWatchedLive();
    }

    void take(const inotify_event& event)
    {
        const std::uint32_t mask = event.mask;
        if (mask & IN_Q_OVERFLOW) {
            // What was lost happened after the queue was last read empty.
            if (!lostSince_) {
                lostSince_ = lastDrained_;
            }
            return;
        }
        if (mask & (IN_IGNORED | IN_MOVE_SELF)) {
            watchEnded(event.wd, mask);
            return;
        }
        if (event.len == 0) {
            return; // an event on a watched folder itself
        }
        if (mask & (IN_CREATE | IN_MOVED_TO)) {
            somethingAppeared(event.wd, event.name);
        } else if ((mask & (IN_DELETE | IN_MOVED_FROM)) && isRootNameWatch(event.wd)) {
            rootNameChanged(event.wd, event.name);
        }
        const std::string* folder = watches_.pathFor(event.wd);
        if (folder == nullptr) {
            return; // a watch already dropped, or one that only waits for a root
        }
        if (mask == IN_MODIFY || mask == IN_CLOSE_WRITE) {
            // The bulk of a burst: a file written and closed, most often in the batch already.
            takeWriteOrClose(event.wd, *folder, event.name, mask);
            return;
        }
        takeChange(event, InotifyWatchSet::join(*folder, event.name));
    }

    // A folder was deleted (its watch is gone) or moved: a root or the folder a missing root
    // waits in may be among them.
    void watchEnded(int wd, std::uint32_t mask)
    {
        if (mask & IN_IGNORED) {
            watches_.forget(wd);
        }
        rootWatchLost(wd);
        if (!missing_.empty()) {
            rootsChanged_ = true;
            watchAppearedRoots(missing_.recheck(wd));
        }
        refreshRootNames();
    }

    // `name` appeared in the folder of watch `wd`: perhaps a root that was waited for, or a
    // new item under the name of a root that is a link.
    void somethingAppeared(int wd, const char* name)
    {
        if (!missing_.empty() && missing_.isAwaited(wd, name)) {
            rootsChanged_ = true;
            watchAppearedRoots(missing_.recheck(wd));
            refreshRootNames();
        }
        if (isRootNameWatch(wd)) {
            rootNameChanged(wd, name);
        }
    }

    // Any other change of an item in a watched folder: created, moved, removed, attributes.
    void takeChange(const inotify_event& event, std::string path)
    {
        const std::uint32_t mask = event.mask;
        lastFile_.valid = false;
        const bool isDir = (mask & IN_ISDIR) != 0;
        std::uint32_t flags = flagsForMask(mask);
        if (!isDir && (mask & (IN_CREATE | IN_MODIFY)) && !isOwnTemporary(path)) {
            freshWrites_.insert_or_assign(path, readTime_);
        }
        if (mask & IN_MOVED_FROM) {
            rememberMove(event.cookie, !isDir && takeFreshWrite(path));
            if (isDir) {
                watches_.removeTree(path);
            }
        }
        const bool movedInFromOutside = (mask & IN_MOVED_TO) && takeArrival(event.cookie, path, isDir, flags);
        if (isDir && (mask & (IN_CREATE | IN_MOVED_TO))) {
            report(path, flags);
            watchNewFolder(path, (mask & IN_CREATE) || movedInFromOutside);
            return;
        }
        const auto index = report(std::move(path), flags);
        if (index && mask == IN_CREATE) {
            rememberLastFile(event.wd, event.name, *index, readTime_);
        }
    }

    // The far end of a move to `path`: an item moved in from outside the trees is new here, and
    // so is a file written lately under the name it was moved from. Adds to `flags`; true for
    // an item from outside.
    bool takeArrival(std::uint32_t cookie, const std::string& path, bool isDir, std::uint32_t& flags)
    {
        const auto move = takeMove(cookie);
        if (!move) {
            flags |= eventflags::itemCreated;
            return true;
        }
        if (!isDir) {
            freshWrites_.erase(path);
            if (move->sourceFreshlyWritten) {
                // Written under another name and renamed into place: new under this one.
                flags |= eventflags::itemCreated;
                freshWrites_.insert_or_assign(path, readTime_);
            }
        }
        return false;
    }

    // The file the event before was about, while it stands in the batch: a burst brings a
    // file's creation, writes and close one after the other, and the ones after the first
    // only add their flag (a write also renews the file's fresh-write time, which is current
    // when it was set in the same read).
    struct LastFile {
        bool valid = false;
        int wd = -1;
        std::string name;
        std::size_t index = 0;
        SteadyTime freshAt{};
    };

    void rememberLastFile(int wd, const char* name, std::size_t index, SteadyTime freshAt)
    {
        lastFile_.valid = true;
        lastFile_.wd = wd;
        lastFile_.name.assign(name);
        lastFile_.index = index;
        lastFile_.freshAt = freshAt;
    }

    // A write to a file or its close after writing, taken without a string of its own.
    void takeWriteOrClose(int wd, const std::string& folder, const char* name, std::uint32_t mask)
    {
        if (lastFile_.valid && lastFile_.wd == wd && lastFile_.name == name
            && (mask == IN_CLOSE_WRITE || lastFile_.freshAt == readTime_)) {
            batch_.addFlags(lastFile_.index, flagsForMask(mask));
            return;
        }
        lastFile_.valid = false;
        pathBuffer_.assign(folder);
        if (pathBuffer_.empty() || pathBuffer_.back() != '/') {
            pathBuffer_.push_back('/');
        }
        pathBuffer_.append(name);
        const std::string_view path = pathBuffer_;
        if (isOwnTemporary(path)) {
            return;
        }
        if (mask == IN_MODIFY) {
            if (const auto it = freshWrites_.find(path); it != freshWrites_.end()) {
                it->second = readTime_;
            } else {
                freshWrites_.emplace(std::string(path), readTime_);
            }
        }
        if (batch_.empty()) {
            firstPending_ = std::chrono::steady_clock::now();
        }
        rememberLastFile(wd, name, batch_.add(path, flagsForMask(mask)), mask == IN_MODIFY ? readTime_ : SteadyTime{});
    }

    // A folder that appeared: watch it and, unless it was only renamed inside the trees,
    // report what it already holds as created.
    void watchNewFolder(const std::string& path, bool reportContents)
    {
        if (!reportContents) {
            walkTree(path, false, {PolledFolders::Existing::unreported, {}});
            return;
        }
        walkTree(path, false, {PolledFolders::Existing::created, {}},
                 [this](const InotifyWatchSet::Entry& entry) { reportCreated(entry); });
    }

    void reportCreated(const InotifyWatchSet::Entry& entry)
    {
        reportFound(entry.path,
                    eventflags::itemCreated | (entry.isDir ? eventflags::itemIsDir : eventflags::itemIsFile));
    }

    // Watches root `index` with its tree, or waits for it when it is not there. With
    // `reportContents` (the root appeared after the start) what it holds is reported as created.
    void watchRoot(std::size_t index, bool reportContents)
    {
        const auto& root = stream_.roots_[index];
        rootWatches_[index].reset();
        rootsChanged_ = true;
        // Each try is of a root that changed while it was looked at; the bound only matters
        // while it keeps changing.
        for (int attempt = 0; attempt < maxRootAttempts; ++attempt) {
            if (missing_.wait(index, root)) {
                return;
            }
            const bool watched = reportContents
                ? addRootTree(index, {PolledFolders::Existing::created, {}},
                              [this](const InotifyWatchSet::Entry& entry) { reportCreated(entry); })
                : addRootTree(index, {PolledFolders::Existing::unreported, {}}, {});
            if (watched || polled_.covers(root)) {
                return;
            }
        }
    }

    void watchAppearedRoots(const std::vector<std::size_t>& indexes)
    {
        for (const auto index : indexes) {
            watchRoot(index, true);
        }
    }

    // The watch `wd` was deleted or moved away: a root it stood for is waited for again.
    void rootWatchLost(int wd)
    {
        for (std::size_t i = 0; i < rootWatches_.size(); ++i) {
            if (rootWatches_[i] == wd) {
                watches_.removeTree(stream_.roots_[i]);
                watchRoot(i, true);
            }
        }
    }

    // Events were lost: walk the trees again (watching what appeared meanwhile) and report
    // every file changed since `since`.
    void rescan(WallTime since)
    {
        for (std::size_t i = 0; i < stream_.roots_.size(); ++i) {
            if (missing_.isWaiting(i)) {
                continue;
            }
            const auto& root = stream_.roots_[i];
            const bool watched = addRootTree(
                i, {PolledFolders::Existing::changedSince, since}, [this, since](const InotifyWatchSet::Entry& entry) {
                    struct stat info {};
                    if (entry.isDir || fstatat(entry.dirFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                        return;
                    }
                    if (changeTime(info) >= since) {
                        reportFound(entry.path, eventflags::itemModified | eventflags::itemIsFile);
                    }
                });
            if (!watched && !polled_.covers(root)) {
                watches_.removeTree(root);
                watchRoot(i, true); // gone meanwhile: wait for it again
            }
        }
        rootsChanged_ = true;
        watchAppearedRoots(missing_.recheckAll());
    }

    // What a walk or a polled folder found: a walk's visitor runs on several threads at once.
    void reportFound(std::string path, std::uint32_t flags)
    {
        const std::lock_guard lock(foundLock_);
        report(std::move(path), flags);
    }

    // Where the path stands in the batch; none for our own temporary copies.
    std::optional<std::size_t> report(std::string path, std::uint32_t flags)
    {
        if (isOwnTemporary(path)) {
            return std::nullopt;
        }
        if (batch_.empty()) {
            firstPending_ = std::chrono::steady_clock::now();
        }
        return batch_.add(std::move(path), flags);
    }

    void flush(SteadyTime now)
    {
        lastDelivery_ = now;
        auto events = batch_.take();
        lastFile_.valid = false;
        markSymlinks(events);
        stream_.mainQueue_.async([delivery = stream_.delivery_, events = std::move(events)] {
            if (delivery->alive) {
                delivery->callback(events.paths, events.flags);
            }
        });
    }

    // inotify does not tell a symbolic link from a file. A link only ever appears (it is not
    // written to), so only what appeared without being written is looked at.
    static void markSymlinks(EventBatch::Events& events)
    {
        constexpr auto appeared = eventflags::itemCreated | eventflags::itemIsFile;
        for (std::size_t i = 0; i < events.paths.size(); ++i) {
            auto& flags = events.flags[i];
            if ((flags & appeared) == appeared && (flags & eventflags::itemModified) == 0
                && isSymlink(events.paths[i])) {
                flags = (flags & ~eventflags::itemIsFile) | eventflags::itemIsSymlink;
            }
        }
    }

    struct Move {
        std::uint32_t cookie = 0;
        bool sourceFreshlyWritten = false;
    };

    void rememberMove(std::uint32_t cookie, bool sourceFreshlyWritten)
    {
        moves_[nextMove_] = Move{cookie, sourceFreshlyWritten};
        nextMove_ = (nextMove_ + 1) % moves_.size();
    }

    // The source of the move with `cookie`, when it was seen moving away inside the trees.
    std::optional<Move> takeMove(std::uint32_t cookie)
    {
        const auto it =
            std::find_if(moves_.begin(), moves_.end(), [cookie](const Move& move) { return move.cookie == cookie; });
        if (cookie == 0 || it == moves_.end()) {
            return std::nullopt;
        }
        return std::exchange(*it, Move{});
    }

    // Whether `path` was created or written within the window; forgets it either way.
    bool takeFreshWrite(const std::string& path)
    {
        const auto it = freshWrites_.find(path);
        if (it == freshWrites_.end()) {
            return false;
        }
        const bool fresh = readTime_ - it->second <= freshWriteWindow;
        freshWrites_.erase(it);
        return fresh;
    }

    void pruneFreshWrites()
    {
        if (readTime_ - lastPruned_ < freshWritePruneInterval) {
            return;
        }
        lastPruned_ = readTime_;
        std::erase_if(freshWrites_, [this](const auto& entry) { return readTime_ - entry.second > freshWriteWindow; });
    }

    InotifyEventStream& stream_;
    InotifyWatchSet& watches_;
    InotifyMissingRoots missing_;
    PolledFolders polled_;
    std::set<std::string> limitPaths_; // polled because the watch limit was reached
    std::map<std::string, std::string> polledReasons_; // each polled folder and why
    bool polledChanged_ = false; // since the last publishCounts
    std::size_t noticedLimitPaths_ = 0;
    std::vector<std::optional<int>> rootWatches_; // by root index; none while missing or unwatchable
    std::vector<ReachedFolder> rootsReached_; // by root index: where each watched root led
    struct RootNameWatch {
        std::optional<int> wd; // of the folder holding a root that is a link
        std::string name; // the link's name there
    };
    std::vector<RootNameWatch> rootNameWatches_; // by root index
    bool rootsChanged_ = true; // since the last publishRoots
    std::set<std::size_t> toldRefused_; // roots the main thread was told are refused
    std::vector<std::uint64_t> buffer_; // 8-byte aligned for inotify_event
    EventBatch batch_;
    SteadyTime firstPending_{};
    std::optional<SteadyTime> lastDelivery_;
    WallTime lastDrained_;
    std::optional<WallTime> lostSince_;
    std::array<Move, rememberedMoves> moves_{};
    std::size_t nextMove_ = 0;
    SteadyTime readTime_ = std::chrono::steady_clock::now(); // when the events being taken were read
    std::unordered_map<std::string, SteadyTime, StringHash, std::equal_to<>>
        freshWrites_; // files created or written lately
    std::string pathBuffer_;
    LastFile lastFile_;
    std::atomic<std::size_t> walkedFolders_{0};
    std::mutex foundLock_;
    SteadyTime lastPruned_{};
    SteadyTime nextPoll_{};
    UniqueFd mountTable_;
    std::set<std::string> relevantMounts_;
};

InotifyEventStream::Reader::Reader(InotifyEventStream& stream) : state_(std::make_unique<State>(stream))
{
}

InotifyEventStream::Reader::~Reader() = default;

void InotifyEventStream::Reader::run()
{
    state_->run();
}

} // namespace cc::platform::linux_backend
