#pragma once

#include "Platform/FileUrl.h"
#include "Platform/HostPaths.h"
#include "Platform/Liveness.h"
#include "Platform/MainQueue.h"
#include "Platform/WorkQueue.h"
#include "Platform/Workspace.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cc {

// A running DAW process handed to the open-session lookup.
struct DawProcess {
    std::int32_t pid;
    std::string name;
    // Which DAW it is ("" when it has no identifier) and when it started: a DAW whose open
    // files do not tell its session is asked in its own way.
    std::string bundleIdentifier = {};
    std::optional<std::chrono::system_clock::time_point> launchDate = {};

    friend bool operator==(const DawProcess&, const DawProcess&) = default;
};

// A session found open: its folder, and the DAW whose process it was read from (its bundle
// identifier, "" when that process has none), whose own folders inside it hold no bounces.
struct OpenSession {
    OpenSession(platform::FileUrl sessionFolder, std::string daw = {})
        : folder(std::move(sessionFolder)), dawIdentifier(std::move(daw))
    {
    }
    platform::FileUrl folder;
    std::string dawIdentifier;

    friend bool operator==(const OpenSession&, const OpenSession&) = default;
};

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

    // Open-session lookup. These block while lsof runs: never call them on the main thread.
    static std::optional<platform::FileUrl> findOpenSessionFolder(const std::vector<DawProcess>& dawPIDs);
    // `findOpenSessionFolder` over the system's lsof; the paths a sandboxed DAW was lent are
    // read as `hostPaths` tells (when given: not owned, must outlive the lookups).
    static Lookup defaultLookup(const platform::HostPaths* hostPaths = nullptr);
    static std::optional<platform::FileUrl> findOpenSessionFolder(const std::vector<DawProcess>& dawPIDs,
                                                                  const std::string& lsofExecutable,
                                                                  const platform::HostPaths* hostPaths = nullptr);
    // The same, with the DAW of the process that gave the folder.
    static std::optional<OpenSession> findOpenSession(const std::vector<DawProcess>& dawPIDs,
                                                      const std::string& lsofExecutable,
                                                      const platform::HostPaths* hostPaths = nullptr);
    static std::optional<platform::FileUrl> sessionFolderFromLsof(std::int32_t pid,
                                                                  const std::vector<std::string>& extensions);
    static std::optional<platform::FileUrl> sessionFolderFromLsof(std::int32_t pid,
                                                                  const std::vector<std::string>& extensions,
                                                                  const std::string& lsofExecutable);
    // The session folder read off one process's `lsof -Fn` output.
    static std::optional<platform::FileUrl> sessionFolderFromListing(std::string_view lsofOutput,
                                                                     const std::vector<std::string>& extensions,
                                                                     const platform::HostPaths* hostPaths = nullptr);
    // Where the DAWs keep their recent-projects files.
    struct UserFolders {
        std::string home;   // $HOME
        std::string config; // $XDG_CONFIG_HOME, else $HOME/.config
        static UserFolders current();
    };
    // For a DAW whose open files do not name its session (tried after the rules above found
    // nothing): the DAW's own signal, read off the same output and the DAW's own files.
    static std::optional<platform::FileUrl> sessionFolderFromDawSignals(std::string_view lsofOutput,
                                                                        const DawProcess& process,
                                                                        const UserFolders& folders,
                                                                        const platform::HostPaths* hostPaths = nullptr);
    // The open paths of an `lsof -Fn` output, with lsof's escapes undone, in output order.
    // A name that is not UTF-8 once decoded is left out.
    // A path `hostPaths` knows another name for is given by that name.
    static std::vector<std::string> openPaths(std::string_view lsofOutput,
                                              const platform::HostPaths* hostPaths = nullptr);
    static const std::vector<std::string>& sessionDocumentExtensions();
    // /usr/sbin/lsof when it exists, else /usr/bin/lsof.
    static const std::string& lsofExecutable();

    static constexpr double pollInterval = 30.0;

private:
    void refresh();
    void updateTimer();
    void updateTimer(const std::vector<platform::RunningApplication>& applications);
    void apply(const std::optional<OpenSession>& session);

    platform::MainQueue& mainQueue_;
    platform::WorkQueue& workQueue_;
    platform::Workspace& workspace_;
    Lookup lookup_;
    std::optional<platform::FileUrl> currentSessionFolder_;
    std::string currentSessionDaw_;
    std::vector<Observer> observers_;
    std::unique_ptr<platform::RepeatingTimer> pollTimer_;
    std::vector<std::string> dawBundleIDs_;
    std::vector<platform::Workspace::Token> workspaceTokens_;
    platform::Liveness liveness_;
};

} // namespace cc
