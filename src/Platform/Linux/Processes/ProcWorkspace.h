#pragma once

#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Platform/Workspace.h"

#include <chrono>
#include <compare>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>

class QSocketNotifier;
class QTimer;

namespace cc::platform::linux_backend {

class X11DesktopEvents;

// One process, told apart from a later process that reuses its pid.
struct ProcessKey {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    friend auto operator<=>(const ProcessKey&, const ProcessKey&) = default;
};
// How test failures show a process: `ProcessKey{pid 20, started 9}` (in clock ticks since boot).
void PrintTo(const ProcessKey& key, std::ostream* os);

struct ApplicationChanges {
    std::vector<ProcessKey> launched;
    std::vector<ProcessKey> terminated;
};

// What changed between the applications known before and a new listing. Only processes
// identified as applications (with a bundle identifier) count.
ApplicationChanges compareListings(const std::set<ProcessKey>& known, const std::vector<ProcessRecord>& listing);

// The running applications from /proc and the notices about them. While anyone observes,
// launches and terminations are found by comparing listings: at once when the X server's
// client list changes (an application opened or closed a window), when a known application
// ends (a pidfd per application), and otherwise `scanInterval` after the latest listing (one
// that `runningApplications` made counts). Activation notices come only from an X server's
// active-window property. Used on the main thread.
class ProcWorkspace final : public Workspace {
public:
    struct Options {
        std::chrono::milliseconds scanInterval = std::chrono::seconds(5);
        bool desktopEvents = true; // listen to the X server when there is one
        // While the X server tells of new windows, only an application without a window waits
        // for a scan: scans this far apart (if `scanInterval` is not longer) still notice it
        // within 10 s (a coarse timer may fire up to a second late) and let the idle app sleep.
        std::chrono::milliseconds scanIntervalWithDesktopEvents = std::chrono::seconds(8);
    };

    ProcWorkspace();
    explicit ProcWorkspace(Options options);
    ~ProcWorkspace() override;
    ProcWorkspace(const ProcWorkspace&) = delete;
    ProcWorkspace& operator=(const ProcWorkspace&) = delete;

    std::vector<RunningApplication> runningApplications() const override;
    Token addObserver(WorkspaceNotification name, Job handler) override;
    void removeObserver(Token token) override;

    bool hasDesktopEvents() const { return desktop_ != nullptr; }

private:
    struct Observer {
        Token token;
        WorkspaceNotification name;
        Job handler;
    };
    struct KnownApplication;

    void startTracking();
    void stopTracking();
    void compareWithListing();
    void watchForExit(const ProcessKey& key);
    void exited(const ProcessKey& key);
    void activeWindowChanged(std::optional<std::int32_t> pid);
    void post(WorkspaceNotification name);

    Options options_;
    mutable ProcApplicationList list_;
    std::vector<Observer> observers_;
    Token nextToken_ = 1;
    std::map<ProcessKey, std::unique_ptr<KnownApplication>> known_;
    std::unique_ptr<QTimer> scanTimer_;
    // Compares with a new listing at the next turn: a listing asked for showed a change.
    std::unique_ptr<QTimer> changesSeen_;
    std::unique_ptr<X11DesktopEvents> desktop_;
    std::optional<std::int32_t> activePid_;
};

} // namespace cc::platform::linux_backend
