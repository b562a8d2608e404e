#pragma once

#include "CorvenaConnect/SessionTracker.h"
#include "Platform/Portable/FileUrl.h"
#include "Platform/Portable/Liveness.h"
#include "Platform/MainQueue.h"

#include <functional>
#include <optional>
#include <vector>

namespace cc {

// Mirrors the tracker's session folder for the preferences window, one main-queue turn
// behind the tracker, and tells its observers about every assignment.
class SessionTrackerObservable {
public:
    using ChangeObserver = std::function<void()>;

    // Copies the tracker's folder, follows its changes and asks it for a fresh lookup.
    SessionTrackerObservable(SessionTracker& tracker, platform::MainQueue& mainQueue);
    SessionTrackerObservable(const SessionTrackerObservable&) = delete;
    SessionTrackerObservable& operator=(const SessionTrackerObservable&) = delete;

    static SessionTrackerObservable& shared();

    const std::optional<platform::FileUrl>& currentSessionFolder() const { return currentSessionFolder_; }
    // Called on the main thread at every assignment of the folder, once the new value is in
    // place, so an observer reading `currentSessionFolder` sees it.
    void addObserver(ChangeObserver observer);

private:
    void assign(const std::optional<platform::FileUrl>& folder);

    std::optional<platform::FileUrl> currentSessionFolder_;
    std::vector<ChangeObserver> observers_;
    platform::Liveness liveness_;
};

} // namespace cc
