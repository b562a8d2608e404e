#include "CorvenaConnect/SessionTracker.h"

#include "Platform/Log.h"

#include "CorvenaConnect/DawCatalogue.h"
#include "Platform/Platform.h"
#include "Platform/Portable/TextCase.h"

#include <algorithm>

namespace cc {

using platform::FileUrl;
using platform::RunningApplication;

namespace {

bool beginsWithAny(const std::string& text, const std::vector<std::string>& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return text.starts_with(prefix); });
}

bool nameContains(const std::optional<std::string>& name, std::string_view part)
{
    return name && platform::asciiLowercase(*name).find(part) != std::string::npos;
}

} // namespace

SessionTracker::SessionTracker(platform::MainQueue& mainQueue, platform::WorkQueue& workQueue,
                               platform::Workspace& workspace, Lookup lookup)
    : mainQueue_(mainQueue)
    , workQueue_(workQueue)
    , workspace_(workspace)
    , lookup_(std::move(lookup))
    , dawBundleIDs_(defaultDawBundleIDs())
    , answers_(std::make_shared<Answers>())
{
}

const std::vector<std::string>& SessionTracker::defaultDawBundleIDs()
{
    static const std::vector<std::string> ids = [] {
        // The table of the desktop builds, in its order, then the other versions of those run
        // under Wine and the DAWs of Linux, as the catalogue names them.
        std::vector<std::string> table{"com.avid.ProTools",       "com.apple.logic10",       "com.ableton.live",
                                       "com.presonus.studioone5", "com.presonus.studioone6", "com.steinberg.cubase12",
                                       "com.cockos.reaper"};
        for (const auto& daw : dawCatalogue()) {
            for (const auto id : daw.bundleIdentifiers) {
                if (std::find(table.begin(), table.end(), id) == table.end()) {
                    table.emplace_back(id);
                }
            }
        }
        return table;
    }();
    return ids;
}

SessionTracker::~SessionTracker()
{
    stop();
}

SessionTracker& SessionTracker::shared()
{
    auto& platform = platform::current();
    static SessionTracker tracker(*platform.mainQueue, *platform.sessionLookupQueue, *platform.workspace,
                                  defaultLookup(platform.hostPaths.get()));
    return tracker;
}

void SessionTracker::addObserver(Observer observer)
{
    observers_.push_back(std::move(observer));
}

void SessionTracker::start()
{
    refresh();
    updateTimer();
    for (const auto name : {platform::WorkspaceNotification::didLaunchApplication,
                            platform::WorkspaceNotification::didTerminateApplication,
                            platform::WorkspaceNotification::didActivateApplication}) {
        workspaceTokens_.push_back(workspace_.addObserver(name, [this, alive = liveness_.watch()] {
            if (!alive.expired()) {
                refresh();
            }
        }));
    }
}

void SessionTracker::forceRefresh()
{
    refresh();
}

void SessionTracker::stop()
{
    if (pollTimer_) {
        pollTimer_->invalidate();
        pollTimer_.reset();
    }
    for (const auto token : workspaceTokens_) {
        workspace_.removeObserver(token);
    }
    workspaceTokens_.clear();
}

bool SessionTracker::isDawCandidate(const RunningApplication& application, const std::vector<std::string>& dawBundleIDs)
{
    if (!application.bundleIdentifier) {
        return false;
    }
    if (application.activationPolicy != platform::ActivationPolicy::regular) {
        return false;
    }
    return beginsWithAny(*application.bundleIdentifier, dawBundleIDs)
        || nameContains(application.localizedName, "pro tools") || nameContains(application.localizedName, "logic");
}

bool SessionTracker::keepsPollTimerAlive(const RunningApplication& application,
                                         const std::vector<std::string>& dawBundleIDs)
{
    return application.bundleIdentifier && beginsWithAny(*application.bundleIdentifier, dawBundleIDs);
}

std::vector<DawProcess> SessionTracker::dawProcesses(const std::vector<RunningApplication>& applications,
                                                     const std::vector<std::string>& dawBundleIDs)
{
    std::vector<DawProcess> processes;
    for (const auto& application : applications) {
        if (isDawCandidate(application, dawBundleIDs)) {
            processes.push_back({application.processIdentifier, application.localizedName.value_or(""),
                                 application.bundleIdentifier.value_or(""), application.launchDate});
        }
    }
    return processes;
}

void SessionTracker::refresh()
{
    const auto applications = workspace_.runningApplications();
    auto dawPIDs = dawProcesses(applications, dawBundleIDs_);
    lastDawProcesses_ = dawPIDs;
    updateTimer(applications);

    // The background job knows the tracker only through `alive`; `this` is used on the main
    // thread, after checking it.
    workQueue_.async([this, alive = liveness_.watch(), mainQueue = &mainQueue_, lookup = lookup_, answers = answers_,
                      dawPIDs = std::move(dawPIDs)] {
        std::optional<OpenSession> session;
        if (!alive.expired()) {
            session = lookup(dawPIDs);
        }
        // The answers reach the main thread in the order they are handed over here, so the
        // last one handed over is the value the main thread ends with: an answer equal to it
        // would change nothing there, and is not sent (a poll that finds the same session
        // leaves the main thread asleep). Handed over under the lock, so that the order holds.
        const std::lock_guard lock(answers->mutex);
        if (answers->lastSent == session) {
            return;
        }
        answers->lastSent = session;
        mainQueue->async([this, alive, session = std::move(session)] {
            if (!alive.expired()) {
                apply(session);
            }
        });
    });
}

void SessionTracker::updateTimer()
{
    updateTimer(workspace_.runningApplications());
}

void SessionTracker::updateTimer(const std::vector<RunningApplication>& applications)
{
    if (pollTimer_) {
        pollTimer_->invalidate();
        pollTimer_.reset();
    }
    const bool dawRuns = std::any_of(applications.begin(), applications.end(), [this](const auto& application) {
        return keepsPollTimerAlive(application, dawBundleIDs_);
    });
    if (!dawRuns) {
        return;
    }
    pollTimer_ = mainQueue_.scheduleRepeating(pollInterval, [this, alive = liveness_.watch()] {
        if (!alive.expired()) {
            refresh();
        }
    });
}

void SessionTracker::apply(const std::optional<OpenSession>& session)
{
    const auto folder = session ? std::optional(session->folder) : std::nullopt;
    const auto daw = session ? session->dawIdentifier : std::string();
    if (folder == currentSessionFolder_ && daw == currentSessionDaw_) {
        return;
    }
    currentSessionFolder_ = folder;
    currentSessionDaw_ = daw;
    // An observer may add observers; those are first called at the next change.
    const auto count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto observer = observers_[i];
        observer(folder);
    }
}

SessionTracker::Lookup SessionTracker::defaultLookup(const platform::HostPaths* hostPaths)
{
    // The lookup runs again every few seconds while a DAW runs: its reasons are logged when
    // they change, not at every round.
    return [hostPaths,
            decisions = std::make_shared<platform::RepeatedDecisionLog>()](const std::vector<DawProcess>& dawPIDs) {
        const platform::RepeatedDecisionLog::Round round(*decisions);
        return SessionLookup::findOpenSession(dawPIDs, SessionLookup::lsofExecutable(), hostPaths);
    };
}

} // namespace cc
