#pragma once

#include "Platform/EventStream.h"
#include "Platform/Linux/Files/FileSystemKind.h"
#include "Platform/MainQueue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cc::platform::linux_backend {

class InotifyWatchSet;

struct InotifyStreamOptions {
    // At most this many folders are watched (the kernel's own limit applies as well).
    std::size_t maxWatches = std::numeric_limits<std::size_t>::max();
    // How often the kernel queue is read while a batch is being gathered: rarely enough to
    // read big chunks, often enough that a burst cannot fill the queue in between.
    std::chrono::milliseconds gatherReadInterval{10};
    // How often folders that cannot be watched live are looked at again.
    std::chrono::milliseconds pollInterval{2000};
    // Which file systems are watched live and which are polled, by their `statfs` type.
    std::function<WatchKind(std::int64_t statfsType)> watchKindFor = watchKindForFileSystemType;
};

// An event stream over inotify: one watch per folder of each watched tree, read on a thread
// of its own, delivered to the main queue in batches with the file-system event flags.
//
// - The trees are walked on the reader thread, so `start` returns at once; no file changed
//   after `start` is lost meanwhile: what changed in a folder before the walk reached it is
//   found by its file times and reported as created or modified (a change within the clock
//   tick before `start`, a few milliseconds, may be reported as well; folders and links that
//   appeared meanwhile are not reported themselves, the files in such folders are).
// - Folders on file systems whose changes the kernel does not see (network shares, FUSE),
//   and folders left over when the kernel's watch limit is reached, are polled instead
//   (`pollInterval`); the latter are told through the not-watched-live handler. A file system
//   mounted over a folder of the trees, or unmounted from one, is noticed when the mount
//   table changes. Nothing is polled, and nothing wakes, while every folder is watched live.
// - A file closed after it was opened for writing is reported as closed after write.
// - Latency: with the no-defer flag the first event after a quiet period goes out at once
//   and later ones are gathered until `latency` after the previous delivery; without it,
//   events are gathered for `latency` after the first one.
// - A folder that appears is watched at once and its contents are reported as created. A
//   file or folder moved in from outside the trees is reported as created and renamed; a
//   rename inside the trees only as renamed, except for a file created or written in the last
//   ten seconds under its old name (written under a temporary name, then renamed into place),
//   whose new name is reported as created and renamed.
// - A root that is not there, or goes away, is waited for on its nearest existing ancestor
//   (nothing there is reported); when it appears its tree is watched and its contents are
//   reported as created. A root whose path leads through a link of another user is not
//   read, and waited for in the same way until it leads only through links of the user's own
//   or root's; the root-refused handler is told each time a root turns so. A root that is a
//   link is watched again where it leads when the link is replaced.
// - When the kernel queue overflows the trees are walked again and every file changed since
//   the last delivery is reported as modified.
// - Temporary copies named ".~*.tmp" are never reported.
// - Symbolic links are reported as links, not files, and never followed below a root.
class InotifyEventStream final : public EventStream {
public:
    InotifyEventStream(MainQueue& mainQueue, std::vector<std::string> paths, double latency, std::uint32_t flags,
                       EventCallback callback, InotifyStreamOptions options = {});
    ~InotifyEventStream() override;
    InotifyEventStream(const InotifyEventStream&) = delete;
    InotifyEventStream& operator=(const InotifyEventStream&) = delete;

    // False when the kernel refused an inotify instance; such a stream never reports.
    bool isValid() const { return inotifyFd_ >= 0 && wakeFd_ >= 0; }

    // Starts the reader thread, which walks and watches the trees and then reads.
    void start() override;
    void stop() override;
    void setNotWatchedLiveHandler(NotWatchedLiveCallback handler) override;
    std::vector<PolledFolder> polledFolders() const override;
    std::vector<UnreadRoot> unreadRoots() const override;
    void setRootRefusedHandler(RootRefusedCallback handler) override;

    // Whether the walk that `start` began has ended (the trees are watched or polled).
    bool isWatching() const override { return walked_.load(); }

    // For diagnostics and benchmarks.
    std::size_t watchedFolderCount() const { return watched_.load(); }
    std::size_t polledFolderCount() const { return polled_.load(); }
    // Times the kernel queue overflowed and the trees were walked again.
    std::size_t overflowCount() const { return overflows_.load(); }
    // CPU time the reader thread has used so far.
    std::chrono::nanoseconds readerCpuTime() const;

private:
    struct Delivery;
    class Reader;

    MainQueue& mainQueue_;
    std::vector<std::string> roots_;
    std::chrono::duration<double> latency_;
    bool noDefer_;
    InotifyStreamOptions options_;
    std::shared_ptr<Delivery> delivery_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    std::unique_ptr<InotifyWatchSet> watches_;
    std::unique_ptr<Reader> reader_;
    std::thread thread_;
    bool started_ = false;
    std::atomic<std::size_t> watched_{0};
    std::atomic<std::size_t> polled_{0};
    mutable std::mutex polledFoldersMutex_;
    std::vector<PolledFolder> polledFolders_; // guarded by polledFoldersMutex_
    std::vector<UnreadRoot> unreadRoots_; // guarded by polledFoldersMutex_
    std::atomic<bool> walked_{false};
    std::atomic<bool> stopping_{false};
    timespec startedAt_{}; // on the clock file times are taken from
    std::atomic<std::size_t> overflows_{0};
    std::optional<clockid_t> readerClock_;
    std::atomic<std::int64_t> finalReaderCpuNs_{0};
};

class InotifyEventStreamFactory final : public EventStreamFactory {
public:
    explicit InotifyEventStreamFactory(MainQueue& mainQueue, InotifyStreamOptions options = {})
        : mainQueue_(mainQueue), options_(options)
    {
    }
    std::unique_ptr<EventStream> create(const std::vector<std::string>& paths, double latency, std::uint32_t flags,
                                        EventCallback callback) override;

private:
    MainQueue& mainQueue_;
    InotifyStreamOptions options_;
};

} // namespace cc::platform::linux_backend
