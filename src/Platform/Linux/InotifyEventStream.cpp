#include "Platform/Linux/InotifyEventStream.h"

#include "Platform/Linux/EventBatch.h"
#include "Platform/Linux/InotifyWatchSet.h"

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

namespace cc::platform::linux_backend {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// inotify masks and the event flags they stand for. A change that is not a folder is
// reported as a file.
struct MaskFlags {
    std::uint32_t mask;
    std::uint32_t flags;
};
constexpr std::array<MaskFlags, 8> flagTable{{
    {IN_CREATE, eventflags::itemCreated},
    {IN_MODIFY, eventflags::itemModified},
    {IN_CLOSE_WRITE, eventflags::itemModified},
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

} // namespace

struct InotifyEventStream::Delivery {
    bool alive = true; // read and written on the main thread only
    EventCallback callback;
};

// Everything the reader thread owns once the stream has started.
class InotifyEventStream::Reader {
public:
    explicit Reader(InotifyEventStream& stream)
        : stream_(stream), watches_(*stream.watches_), buffer_(readBufferBytes / sizeof(std::uint64_t)),
          lastDrained_(std::chrono::system_clock::now())
    {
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
    bool waitForEvents(int timeoutMs)
    {
        std::array<pollfd, 2> fds{{{stream_.wakeFd_, POLLIN, 0}, {stream_.inotifyFd_, POLLIN, 0}}};
        while (poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return (fds[0].revents & POLLIN) == 0;
    }

    bool stopRequested(int timeoutMs)
    {
        pollfd fd{stream_.wakeFd_, POLLIN, 0};
        while (poll(&fd, 1, timeoutMs) < 0) {
            if (errno != EINTR) {
                return true;
            }
        }
        return (fd.revents & POLLIN) != 0;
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
        if (mask & IN_IGNORED) {
            watches_.forget(event.wd);
            return;
        }
        const std::string* folder = watches_.pathFor(event.wd);
        if (event.len == 0 || folder == nullptr) {
            return; // an event on a watched folder itself, or on a watch already dropped
        }
        std::string path = InotifyWatchSet::join(*folder, event.name);
        const bool isDir = (mask & IN_ISDIR) != 0;
        std::uint32_t flags = flagsForMask(mask);

        if (mask & IN_MOVED_FROM) {
            rememberMove(event.cookie);
            if (isDir) {
                watches_.removeTree(path);
            }
        }
        bool movedInFromOutside = false;
        if (mask & IN_MOVED_TO) {
            movedInFromOutside = !takeMove(event.cookie);
            if (movedInFromOutside) {
                flags |= eventflags::itemCreated;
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
        watches_.addTree(path, false, [this](const InotifyWatchSet::Entry& entry) {
            report(entry.path, eventflags::itemCreated | (entry.isDir ? eventflags::itemIsDir : eventflags::itemIsFile));
        });
    }

    // Events were lost: walk the trees again (watching what appeared meanwhile) and report
    // every file changed since `since`.
    void rescan(WallTime since)
    {
        for (const auto& root : stream_.roots_) {
            watches_.addTree(root, true, [this, since](const InotifyWatchSet::Entry& entry) {
                struct stat info {};
                if (entry.isDir || fstatat(entry.dirFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    return;
                }
                if (changeTime(info) >= since) {
                    report(entry.path, eventflags::itemModified | eventflags::itemIsFile);
                }
            });
        }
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

    void rememberMove(std::uint32_t cookie)
    {
        moves_[nextMove_] = cookie;
        nextMove_ = (nextMove_ + 1) % moves_.size();
    }

    bool takeMove(std::uint32_t cookie)
    {
        const auto it = std::find(moves_.begin(), moves_.end(), cookie);
        if (cookie == 0 || it == moves_.end()) {
            return false;
        }
        *it = 0;
        return true;
    }

    InotifyEventStream& stream_;
    InotifyWatchSet& watches_;
    std::vector<std::uint64_t> buffer_; // 8-byte aligned for inotify_event
    EventBatch batch_;
    SteadyTime firstPending_{};
    std::optional<SteadyTime> lastDelivery_;
    WallTime lastDrained_;
    std::optional<WallTime> lostSince_;
    std::array<std::uint32_t, rememberedMoves> moves_{};
    std::size_t nextMove_ = 0;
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
    for (const auto& root : roots_) {
        watches_->addTree(root, true);
    }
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
