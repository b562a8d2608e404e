#include "CorvenaConnect/SessionTrackerObservable.h"

#include "Platform/Platform.h"

namespace cc {

SessionTrackerObservable::SessionTrackerObservable(SessionTracker& tracker, platform::MainQueue& mainQueue)
{
    assign(tracker.currentSessionFolder());
    tracker.addObserver([this, alive = liveness_.watch(), queue = &mainQueue](const auto& folder) {
        queue->async([this, alive, folder] {
            if (!alive.expired()) {
                assign(folder);
            }
        });
    });
    tracker.forceRefresh();
}

SessionTrackerObservable& SessionTrackerObservable::shared()
{
    static SessionTrackerObservable observable(SessionTracker::shared(), *platform::current().mainQueue);
    return observable;
}

void SessionTrackerObservable::addObserver(ChangeObserver observer)
{
    observers_.push_back(std::move(observer));
}

void SessionTrackerObservable::assign(const std::optional<platform::FileUrl>& folder)
{
    currentSessionFolder_ = folder;
    const auto count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto observer = observers_[i];
        observer();
    }
}

} // namespace cc
