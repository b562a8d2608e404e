#include "Platform/Linux/Files/InotifyEventStream.h"

#include "Platform/Linux/Files/InotifyEventStreamReader.h"
#include "Platform/Linux/Files/InotifyWatchSet.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace cc::platform::linux_backend {

InotifyEventStream::InotifyEventStream(MainQueue& mainQueue, std::vector<std::string> paths, double latency,
                                       std::uint32_t flags, EventCallback callback, InotifyStreamOptions options)
    : mainQueue_(mainQueue)
    , roots_(std::move(paths))
    , latency_(std::max(0.0, latency))
    , noDefer_((flags & streamflags::noDefer) != 0)
    , options_(options)
    , delivery_(std::make_shared<Delivery>(Delivery{true, std::move(callback), {}, {}}))
    , inotifyFd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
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
    // File times are taken from the coarse clock: whatever is written after this has times
    // at or after it.
    clock_gettime(CLOCK_REALTIME_COARSE, &startedAt_);
    reader_ = std::make_unique<Reader>(*this);
    thread_ = std::thread([reader = reader_.get()] { reader->run(); });
    pthread_setname_np(thread_.native_handle(), "inotify reader"); // as tools list the threads
    if (clockid_t clock{}; pthread_getcpuclockid(thread_.native_handle(), &clock) == 0) {
        readerClock_ = clock;
    }
}

std::vector<EventStream::PolledFolder> InotifyEventStream::polledFolders() const
{
    const std::lock_guard lock(polledFoldersMutex_);
    return polledFolders_;
}

std::vector<EventStream::UnreadRoot> InotifyEventStream::unreadRoots() const
{
    const std::lock_guard lock(polledFoldersMutex_);
    return unreadRoots_;
}

void InotifyEventStream::setRootRefusedHandler(RootRefusedCallback handler)
{
    if (!started_) {
        delivery_->rootRefused = std::move(handler);
    }
}

void InotifyEventStream::setNotWatchedLiveHandler(NotWatchedLiveCallback handler)
{
    if (!started_) {
        delivery_->notWatchedLive = std::move(handler);
    }
}

void InotifyEventStream::stop()
{
    delivery_->alive = false;
    stopping_ = true;
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
        reader_.reset();
        // The kernel takes a while to drop thousands of watches (about 1 ms per 1,000): that
        // is done on a thread of its own, which owns nothing but the descriptor and the
        // watch set, so that a session change does not stall the main thread.
        std::thread([fd = std::exchange(inotifyFd_, -1), watches = std::move(watches_)]() mutable {
            watches.reset();
            close(fd);
        }).detach();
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
    auto stream =
        std::make_unique<InotifyEventStream>(mainQueue_, paths, latency, flags, std::move(callback), options_);
    if (!stream->isValid()) {
        return nullptr;
    }
    return stream;
}

} // namespace cc::platform::linux_backend
