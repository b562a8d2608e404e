#pragma once

#include "CorvenaConnect/SessionLookup.h"
#include "Platform/Portable/FileUrl.h"
#include "Platform/HostPaths.h"
#include "Platform/Portable/Liveness.h"
#include "Platform/MainQueue.h"
#include "Platform/WorkQueue.h"
#include "Platform/Workspace.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cc {

// Knows which DAW session folder is open right now: picks the DAW processes out of the
// running applications, looks up their open session off the main thread and announces every
// change of the answer to its observers, on the main thread.
class SessionTracker {
public:
    using Observer = std::function<void(const std::optional<platform::FileUrl>&)>;
    using Lookup = std::function<std::optional<OpenSession>(const std::vector<DawProcess>&)>;

    SessionTracker(platform::MainQueue& mainQueue, platform::WorkQueue& workQueue, platform::Workspace& workspace,
                   Lookup lookup = defaultLookup(nullptr));
    ~SessionTracker();
    SessionTracker(const SessionTracker&) = delete;
    SessionTracker& operator=(const SessionTracker&) = delete;

    static SessionTracker& shared();

    const std::optional<platform::FileUrl>& currentSessionFolder() const { return currentSessionFolder_; }
    // The DAW whose process gave `currentSessionFolder` ("" when none, or not known). Set
    // before the observers are called; a change of it alone is announced as a change.
    const std::string& currentSessionDaw() const { return currentSessionDaw_; }
    // Called at the next change, not with the present value.
    void addObserver(Observer observer);
    void start();
    void forceRefresh();
    void stop();

    const std::vector<std::string>& dawBundleIDs() const { return dawBundleIDs_; }
    // The DAW processes the latest lookup was asked about.
    const std::vector<DawProcess>& lastDawProcesses() const { return lastDawProcesses_; }
    // The table a tracker starts with.
    static const std::vector<std::string>& defaultDawBundleIDs();
    bool hasPollTimer() const { return pollTimer_ != nullptr; }

    // The applications a lookup is asked about, in the order given.
    static bool isDawCandidate(const platform::RunningApplication& application,
                               const std::vector<std::string>& dawBundleIDs);
    // The applications that keep the poll timer alive.
    static bool keepsPollTimerAlive(const platform::RunningApplication& application,
                                    const std::vector<std::string>& dawBundleIDs);
    static std::vector<DawProcess> dawProcesses(const std::vector<platform::RunningApplication>& applications,
                                                const std::vector<std::string>& dawBundleIDs);

    // The open-session lookup over the system's lsof (`SessionLookup::findOpenSession`); the
    // paths a sandboxed DAW was lent are read as `hostPaths` tells (when given: not owned, must
    // outlive the lookups).
    static Lookup defaultLookup(const platform::HostPaths* hostPaths = nullptr);

    static constexpr double pollInterval = 30.0;

private:
    // The lookups' answers on their way to the main thread.
    struct Answers {
        std::mutex mutex;
        // The latest answer sent: the value the main thread ends with once it has taken all
        // that was sent (at first absent, like `currentSessionFolder`).
        std::optional<OpenSession> lastSent;
    };

    void refresh();
    void updateTimer();
    void updateTimer(const std::vector<platform::RunningApplication>& applications);
    void apply(const std::optional<OpenSession>& session);

    platform::MainQueue& mainQueue_;
    platform::WorkQueue& workQueue_;
    platform::Workspace& workspace_;
    Lookup lookup_;
    std::optional<platform::FileUrl> currentSessionFolder_;
    std::vector<DawProcess> lastDawProcesses_;
    std::string currentSessionDaw_;
    std::vector<Observer> observers_;
    std::unique_ptr<platform::RepeatingTimer> pollTimer_;
    std::vector<std::string> dawBundleIDs_;
    std::vector<platform::Workspace::Token> workspaceTokens_;
    std::shared_ptr<Answers> answers_;
    platform::Liveness liveness_;
};

} // namespace cc
