#include "Platform/Linux/Files/InotifyEventStream.h"

#include "Platform/Linux/Files/EventBatch.h"
#include "Platform/Linux/Files/InotifyMissingRoots.h"
#include "Platform/Linux/Files/InotifyWatchSet.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <utility>

namespace cc::platform::linux_backend {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// inotify masks and the event flags they stand for. A change that is not a folder is
// reported as a file. Closing a file stands for nothing: every write (and truncation) is
// already an IN_MODIFY, and a file opened for writing but left alone was not modified.
struct MaskFlags {
    std::uint32_t mask;
    std::uint32_t flags;
};
constexpr std::array<MaskFlags, 7> flagTable{{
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
    const auto toWall = [](const timespec& time) {
        return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(time.tv_sec) +
                                                                       std::chrono::nanoseconds(time.tv_nsec)));
    };
    return std::max(toWall(info.st_mtim), toWall(info.st_ctim));
}

std::int64_t threadCpuNanoseconds(clockid_t clock)
{
    timespec time{};
    if (clock_gettime(clock, &time) != 0) {
        return -1;
    }
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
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

} // namespace

struct InotifyEventStream::Delivery {
    bool alive = true; // read and written on the main thread only
    EventCallback callback;
};

// Everything the reader thread owns once the stream has started.
class InotifyEventStream::Reader {
public:
    explicit Reader(InotifyEventStream& stream)
        : stream_(stream), watches_(*stream.watches_), missing_(watches_),
          rootWatches_(stream.roots_.size()), buffer_(readBufferBytes / sizeof(std::uint64_t)),
          lastDrained_(std::chrono::system_clock::now())
    {
    }

    // Watches the roots there are and waits for the others. Runs before the reader thread.
    void watchRoots()
    {
        for (std::size_t i = 0; i < stream_.roots_.size(); ++i) {
            watchRoot(i, false);
        }
    }

    void run()
    {
        for (;;) {
            if (batch_.empty()) {
                if (!waitForEvents(-1)) {
                    break;
                }
            } else {
                const auto now = std::chrono::steady_clock::now();
                const auto due = dueTime();
                if (now >= due) {
                    flush(now);
                    continue;
                }
                const auto wait = std::min<std::chrono::steady_clock::duration>(due - now, stream_.options_.gatherReadInterval);
                if (stopRequested(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()))) {
                    break;
                }
            }
            drain();
            const auto now = std::chrono::steady_clock::now();
            if (!batch_.empty() && now >= dueTime()) {
                flush(now);
            }
        }
        stream_.finalReaderCpuNs_ = threadCpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
    }

private:
    // Blocks until the kernel has events (true) or a stop is requested (false).
    bool waitForEvents(int timeoutMs) { return await(timeoutMs, true) == Wake::events; }

    bool stopRequested(int timeoutMs) { return await(timeoutMs, false) == Wake::stop; }

    enum class Wake { events, timeout, stop };

    // Polls the wake descriptor and, with `withInotify`, the inotify one. A descriptor that is
    // no longer usable ends the reader; a failing poll (out of memory) is tried again after a
    // pause, which the caller sees as a wake with nothing to read.
    Wake await(int timeoutMs, bool withInotify)
    {
        std::array<pollfd, 2> fds{{{stream_.wakeFd_, POLLIN, 0}, {stream_.inotifyFd_, POLLIN, 0}}};
        const nfds_t count = withInotify ? 2 : 1;
        int ready = 0;
        while ((ready = poll(fds.data(), count, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (ready < 0) {
            std::this_thread::sleep_for(pollRetryDelay);
            return withInotify ? Wake::events : Wake::timeout;
        }
        constexpr short broken = POLLERR | POLLNVAL;
        if ((fds[0].revents & (POLLIN | broken)) != 0 || (fds[1].revents & broken) != 0) {
            return Wake::stop;
        }
        return ready > 0 ? Wake::events : Wake::timeout;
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
        stream_.watched_ = watches_.watchCount();
        stream_.skipped_ = watches_.skippedCount();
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
            // A folder was deleted (its watch is gone) or moved: a root or the folder a
            // missing root waits in may be among them.
            if (mask & IN_IGNORED) {
                watches_.forget(event.wd);
            }
            rootWatchLost(event.wd);
            if (!missing_.empty()) {
                watchAppearedRoots(missing_.recheck(event.wd));
            }
            return;
        }
        if (event.len == 0) {
            return; // an event on a watched folder itself
        }
        if (!missing_.empty() && (mask & (IN_CREATE | IN_MOVED_TO)) && missing_.isAwaited(event.wd, event.name)) {
            watchAppearedRoots(missing_.recheck(event.wd));
        }
        const std::string* folder = watches_.pathFor(event.wd);
        if (folder == nullptr) {
            return; // a watch already dropped, or one that only waits for a root
        }
        std::string path = InotifyWatchSet::join(*folder, event.name);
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
        bool movedInFromOutside = false;
        if (mask & IN_MOVED_TO) {
            const auto move = takeMove(event.cookie);
            movedInFromOutside = !move;
            if (movedInFromOutside) {
                flags |= eventflags::itemCreated;
            } else if (!isDir) {
                freshWrites_.erase(path);
                if (move->sourceFreshlyWritten) {
                    // Written under another name and renamed into place: new under this one.
                    flags |= eventflags::itemCreated;
                    freshWrites_.insert_or_assign(path, readTime_);
                }
            }
        }
        if (isDir && (mask & (IN_CREATE | IN_MOVED_TO))) {
            report(path, flags);
            watchNewFolder(path, (mask & IN_CREATE) || movedInFromOutside);
            return;
        }
        report(std::move(path), flags);
    }

    // A folder that appeared: watch it and, unless it was only renamed inside the trees,
    // report what it already holds as created.
    void watchNewFolder(const std::string& path, bool reportContents)
    {
        if (!reportContents) {
            watches_.addTree(path, false);
            return;
        }
        watches_.addTree(path, false, [this](const InotifyWatchSet::Entry& entry) { reportCreated(entry); });
    }

    void reportCreated(const InotifyWatchSet::Entry& entry)
    {
        report(entry.path, eventflags::itemCreated | (entry.isDir ? eventflags::itemIsDir : eventflags::itemIsFile));
    }

    // Watches root `index` with its tree, or waits for it when it is not there. With
    // `reportContents` (the root appeared after the start) what it holds is reported as created.
    void watchRoot(std::size_t index, bool reportContents)
    {
        const auto& root = stream_.roots_[index];
        rootWatches_[index].reset();
        if (missing_.wait(index, root)) {
            return;
        }
        rootWatches_[index] =
            reportContents ? watches_.addTree(root, true, [this](const InotifyWatchSet::Entry& entry) { reportCreated(entry); })
                           : watches_.addTree(root, true);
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
            rootWatches_[i] = watches_.addTree(root, true, [this, since](const InotifyWatchSet::Entry& entry) {
                struct stat info {};
                if (entry.isDir || fstatat(entry.dirFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    return;
                }
                if (changeTime(info) >= since) {
                    report(entry.path, eventflags::itemModified | eventflags::itemIsFile);
                }
            });
            if (!rootWatches_[i]) {
                watches_.removeTree(root);
                watchRoot(i, true); // gone meanwhile: wait for it again
            }
        }
        watchAppearedRoots(missing_.recheckAll());
    }

    void report(std::string path, std::uint32_t flags)
    {
        if (isOwnTemporary(path)) {
            return;
        }
        if (batch_.empty()) {
            firstPending_ = std::chrono::steady_clock::now();
        }
        batch_.add(std::move(path), flags);
    }

    void flush(SteadyTime now)
    {
        lastDelivery_ = now;
        auto events = batch_.take();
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
            if ((flags & appeared) == appeared && (flags & eventflags::itemModified) == 0 &&
                isSymlink(events.paths[i])) {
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
        const auto it = std::find_if(moves_.begin(), moves_.end(), [cookie](const Move& move) { return move.cookie == cookie; });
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
    std::vector<std::optional<int>> rootWatches_; // by root index; none while missing or unwatchable
    std::vector<std::uint64_t> buffer_; // 8-byte aligned for inotify_event
    EventBatch batch_;
    SteadyTime firstPending_{};
    std::optional<SteadyTime> lastDelivery_;
    WallTime lastDrained_;
    std::optional<WallTime> lostSince_;
    std::array<Move, rememberedMoves> moves_{};
    std::size_t nextMove_ = 0;
    SteadyTime readTime_ = std::chrono::steady_clock::now(); // when the events being taken were read
    std::unordered_map<std::string, SteadyTime> freshWrites_; // files created or written lately
    SteadyTime lastPruned_{};
};

InotifyEventStream::InotifyEventStream(MainQueue& mainQueue, std::vector<std::string> paths, double latency,
                                       std::uint32_t flags, EventCallback callback, InotifyStreamOptions options)
    : mainQueue_(mainQueue), roots_(std::move(paths)), latency_(std::max(0.0, latency)),
      noDefer_((flags & streamflags::noDefer) != 0), options_(options),
      delivery_(std::make_shared<Delivery>(Delivery{true, std::move(callback)})),
      inotifyFd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (inotifyFd_ >= 0) {
        watches_ = std::make_unique<InotifyWatchSet>(inotifyFd_, options_.maxWatches);
    }
}

InotifyEventStream::~InotifyEventStream()
{
    stop();
    if (inotifyFd_ >= 0) {
        close(inotifyFd_);
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void InotifyEventStream::start()
{
    if (started_ || !isValid()) {
        return;
    }
    started_ = true;
    reader_ = std::make_unique<Reader>(*this);
    reader_->watchRoots();
    watched_ = watches_->watchCount();
    skipped_ = watches_->skippedCount();
    thread_ = std::thread([reader = reader_.get()] { reader->run(); });
    if (clockid_t clock{}; pthread_getcpuclockid(thread_.native_handle(), &clock) == 0) {
        readerClock_ = clock;
    }
}

void InotifyEventStream::stop()
{
    delivery_->alive = false;
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
}

std::chrono::nanoseconds InotifyEventStream::readerCpuTime() const
{
    // Once the thread has ended its clock is gone, and the time it recorded on its way out counts.
    if (readerClock_) {
        if (const auto ns = threadCpuNanoseconds(*readerClock_); ns >= 0 && thread_.joinable()) {
            return std::chrono::nanoseconds(ns);
        }
    }
    return std::chrono::nanoseconds(finalReaderCpuNs_.load());
}

std::unique_ptr<EventStream> InotifyEventStreamFactory::create(const std::vector<std::string>& paths, double latency,
                                                               std::uint32_t flags, EventCallback callback)
{
    auto stream = std::make_unique<InotifyEventStream>(mainQueue_, paths, latency, flags, std::move(callback), options_);
    if (!stream->isValid()) {
        return nullptr;
    }
    return stream;
}

} // namespace cc::platform::linux_backend
