#pragma once

#include "Platform/Job.h"
#include "Platform/MainQueue.h"
#include "Platform/Portable/Liveness.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace cc::platform {

// Finds out whether paths exist without holding up the main thread: a folder on a network
// share or a FUSE mount that has stopped answering blocks only the look at it, on a thread of
// its own, never the window that asked. One look per path at a time; the answer comes on the
// main queue. Used on the main thread.
class PathPresence {
public:
    // Whether anything is at a path (the real one follows links; see `PreferencesView`).
    using Exists = std::function<bool(const std::string& path)>;
    // Runs a look somewhere other than the calling thread; the default starts a thread of its
    // own for it, so that a look that never ends keeps no other work waiting.
    using Start = std::function<void(Job look)>;
    using Answer = std::function<void(const std::string& path, bool exists)>;

    PathPresence(MainQueue& mainQueue, Exists exists, Start start = {});
    ~PathPresence();
    PathPresence(const PathPresence&) = delete;
    PathPresence& operator=(const PathPresence&) = delete;

    // Starts a look at `path` unless one is under way. `answer` is called on the main queue
    // with what was found, unless this object is gone by then.
    void look(const std::string& path, Answer answer);
    bool isLooking(const std::string& path) const { return looking_.count(path) != 0; }

private:
    // What a look still running hands its answer to: the main queue, until this object goes.
    struct Handoff {
        std::mutex mutex;
        MainQueue* mainQueue;
    };

    Exists exists_;
    Start start_;
    std::shared_ptr<Handoff> handoff_;
    std::set<std::string> looking_;
    Liveness liveness_;
};

} // namespace cc::platform
