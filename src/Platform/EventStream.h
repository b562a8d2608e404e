#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cc::platform {

// Per-event flags. The values are those of the kernel event stream the program was first
// written against; every backend translates its own events into them.
namespace eventflags {
inline constexpr std::uint32_t itemCreated = 0x00000100;
inline constexpr std::uint32_t itemRemoved = 0x00000200;
inline constexpr std::uint32_t itemInodeMetaMod = 0x00000400;
inline constexpr std::uint32_t itemRenamed = 0x00000800;
inline constexpr std::uint32_t itemModified = 0x00001000;
inline constexpr std::uint32_t itemIsFile = 0x00010000;
inline constexpr std::uint32_t itemIsDir = 0x00020000;
inline constexpr std::uint32_t itemIsSymlink = 0x00040000;
// This program's own, beyond those values: a file that was open for writing was closed
// (the writer let go of it).
inline constexpr std::uint32_t itemClosedAfterWrite = 0x01000000;
} // namespace eventflags

// Stream creation flags.
namespace streamflags {
inline constexpr std::uint32_t useCFTypes = 0x01;
inline constexpr std::uint32_t noDefer = 0x02;
inline constexpr std::uint32_t fileEvents = 0x10;
} // namespace streamflags

// Called on the main thread with one batch of events: each changed item's full path and its
// flags, in step. A close after writing is no modification by itself (a file opened for
// writing and closed unwritten carries only `itemClosedAfterWrite`), and it is a hint, not a
// promise: folders that are polled rather than watched live, and a burst of changes too big
// for the system to keep (after which the trees are walked again), report no closes.
using EventCallback =
    std::function<void(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags)>;

// Folders of a stream that the system cannot watch live (it ran out of the watches it allows)
// and that are looked at every `pollInterval` seconds instead, each with its tree: their
// changes are still reported, only later.
struct NotWatchedLiveNotice {
    std::vector<std::string> paths;
    double pollInterval = 0;
    // What the user can do to have them watched live (the commands that raise the system's
    // limit, and how to keep the new limit), in plain text; empty when nothing can be done.
    std::string remedy;
};
using NotWatchedLiveCallback = std::function<void(const NotWatchedLiveNotice&)>;

// One running stream over a set of folder trees. Only changes after `start` are reported.
// After `stop` (or destruction) returns, on the main thread, the callback is never called again.
class EventStream {
public:
    virtual ~EventStream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Called on the main thread, with every such folder so far, each time more folders are
    // found that cannot be watched live. Set before `start`; never called after `stop`.
    virtual void setNotWatchedLiveHandler(NotWatchedLiveCallback handler) { static_cast<void>(handler); }

    // The folders (each with its tree) that are looked at at intervals rather than watched
    // live, each with why ("nfs file system", "watch limit reached"). May be called on the
    // main thread at any time; empty before the stream has looked at its trees.
    struct PolledFolder {
        std::string path;
        std::string reason;
    };
    virtual std::vector<PolledFolder> polledFolders() const { return {}; }
    // Roots that are not read now, each with why: not there (watched once it appears), or a
    // link of another user on the way to it (watched once its path leads only through links
    // of the user's own or root's). May be called on the main thread at any time.
    struct UnreadRoot {
        std::string path;
        std::string reason;
        bool refused = false; // a link of another user, not merely missing
    };
    virtual std::vector<UnreadRoot> unreadRoots() const { return {}; }
    // Called on the main thread each time a root turns into a path through another user's
    // link, which the stream then stops reading. Set before `start`.
    using RootRefusedCallback = std::function<void(const std::string& root)>;
    virtual void setRootRefusedHandler(RootRefusedCallback handler) { static_cast<void>(handler); }
    // Whether the stream has looked at its trees since `start` (a backend that walks them
    // first reports changes from then on). May be called on the main thread at any time.
    virtual bool isWatching() const { return true; }
};

class EventStreamFactory {
public:
    virtual ~EventStreamFactory() = default;
    // Creates a stream over `paths` (each watched with its whole tree; a path that does not
    // exist or is not a readable folder yields no events while it stays so). `latency` is in seconds; `flags`
    // are stream creation flags. Returns nullptr when no stream can be created.
    virtual std::unique_ptr<EventStream> create(const std::vector<std::string>& paths, double latency,
                                                std::uint32_t flags, EventCallback callback) = 0;
};

} // namespace cc::platform
