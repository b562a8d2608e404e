#include "Platform/Portable/PathPresence.h"

#include <thread>

namespace cc::platform {

PathPresence::PathPresence(MainQueue& mainQueue, Exists exists, Start start)
    : exists_(std::move(exists))
    , start_(start ? std::move(start) : Start([](Job look) { std::thread(std::move(look)).detach(); }))
    , handoff_(std::make_shared<Handoff>())
{
    handoff_->mainQueue = &mainQueue;
}

PathPresence::~PathPresence()
{
    // A look that is still running (perhaps for ever) finds no queue when it ends.
    const std::lock_guard lock(handoff_->mutex);
    handoff_->mainQueue = nullptr;
}

void PathPresence::look(const std::string& path, Answer answer)
{
    if (!looking_.insert(path).second) {
        return;
    }
    // The look holds copies only: the path, the test and the hand-off it shares with this
    // object; `self` is used on the main thread, once `alive` says this object still exists.
    start_([path, exists = exists_, handoff = handoff_, alive = liveness_.watch(), self = this,
            answer = std::move(answer)] {
        const bool found = exists(path);
        const std::lock_guard lock(handoff->mutex);
        if (handoff->mainQueue == nullptr) {
            return;
        }
        handoff->mainQueue->async([alive, self, path, found, answer] {
            if (alive.expired()) {
                return;
            }
            self->looking_.erase(path);
            answer(path, found);
        });
    });
}

} // namespace cc::platform
