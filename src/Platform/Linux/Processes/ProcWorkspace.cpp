#include "Platform/Linux/Processes/ProcWorkspace.h"

#include "Platform/Linux/Processes/X11DesktopEvents.h"
#include "Platform/Portable/UniqueFd.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <ostream>
#include <sys/syscall.h>
#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

// A descriptor that becomes readable when the process ends; -1 when the kernel has none.
int openPidfd(std::int32_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

struct ProcWorkspace::KnownApplication {
    UniqueFd pidfd;
    // After the descriptor it watches, so that it goes first.
    std::unique_ptr<QSocketNotifier> exitNotifier;
};

void PrintTo(const ProcessKey& key, std::ostream* os)
{
    *os << "ProcessKey{pid " << key.pid << ", started " << key.startTime << "}";
}

ApplicationChanges compareListings(const std::set<ProcessKey>& known, const std::vector<ProcessRecord>& listing)
{
    ApplicationChanges changes;
    std::set<ProcessKey> current;
    for (const auto& record : listing) {
        if (record.application.bundleIdentifier) {
            const ProcessKey key{record.application.processIdentifier, record.startTime};
            current.insert(key);
            if (!known.count(key)) {
                changes.launched.push_back(key);
            }
        }
    }
    std::set_difference(known.begin(), known.end(), current.begin(), current.end(),
                        std::back_inserter(changes.terminated));
    return changes;
}

ProcWorkspace::ProcWorkspace() : ProcWorkspace(Options{})
{
}

ProcWorkspace::ProcWorkspace(Options options) : options_(options)
{
}

ProcWorkspace::~ProcWorkspace() = default;

std::vector<RunningApplication> ProcWorkspace::runningApplications() const
{
    auto listing = list_.scan();
    if (scanTimer_) {
        // A listing asked for (the session poll's) is as good as a scan: the next scan comes a
        // whole interval after it, not a few seconds after the poll woke the app. What it shows
        // changed is announced once the caller is done, as a scan would have.
        std::set<ProcessKey> known;
        for (const auto& entry : known_) {
            known.insert(entry.first);
        }
        const auto changes = compareListings(known, listing);
        if (!changes.launched.empty() || !changes.terminated.empty()) {
            changesSeen_->start();
        }
        scanTimer_->start();
    }
    std::vector<RunningApplication> applications;
    for (auto& record : listing) {
        applications.push_back(std::move(record.application));
    }
    return applications;
}

Workspace::Token ProcWorkspace::addObserver(WorkspaceNotification name, Job handler)
{
    const bool first = observers_.empty();
    const Token token = nextToken_++;
    observers_.push_back({token, name, std::move(handler)});
    if (first) {
        startTracking();
    }
    return token;
}

void ProcWorkspace::removeObserver(Token token)
{
    const auto before = observers_.size();
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [token](const Observer& observer) { return observer.token == token; }),
                     observers_.end());
    if (before > 0 && observers_.empty()) {
        stopTracking();
    }
}

void ProcWorkspace::startTracking()
{
    scanTimer_ = std::make_unique<QTimer>();
    // A coarse timer fires on whole seconds, with other timers of the system where it can.
    scanTimer_->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(scanTimer_.get(), &QTimer::timeout, scanTimer_.get(), [this] { compareWithListing(); });
    changesSeen_ = std::make_unique<QTimer>();
    changesSeen_->setSingleShot(true);
    changesSeen_->setInterval(0);
    QObject::connect(changesSeen_.get(), &QTimer::timeout, changesSeen_.get(), [this] { compareWithListing(); });
    if (options_.desktopEvents) {
        desktop_ = X11DesktopEvents::connect({
            [this] { compareWithListing(); },
            [this](std::optional<std::int32_t> pid) { activeWindowChanged(pid); },
        });
    }
    const auto interval =
        desktop_ ? std::max(options_.scanInterval, options_.scanIntervalWithDesktopEvents) : options_.scanInterval;
    scanTimer_->setInterval(static_cast<int>(interval.count()));
    // What runs now is the starting point: only later changes are announced.
    for (const auto& record : list_.scan()) {
        if (record.application.bundleIdentifier) {
            const ProcessKey key{record.application.processIdentifier, record.startTime};
            known_.emplace(key, std::make_unique<KnownApplication>());
            watchForExit(key);
        }
    }
    scanTimer_->start();
}

void ProcWorkspace::stopTracking()
{
    scanTimer_.reset();
    changesSeen_.reset();
    desktop_.reset();
    known_.clear();
    activePid_.reset();
}

void ProcWorkspace::compareWithListing()
{
    scanTimer_->start(); // a whole interval from this listing

    std::set<ProcessKey> known;
    for (const auto& entry : known_) {
        known.insert(entry.first);
    }
    const auto changes = compareListings(known, list_.scan());
    for (const auto& key : changes.terminated) {
        known_.erase(key);
    }
    for (const auto& key : changes.launched) {
        known_.emplace(key, std::make_unique<KnownApplication>());
        watchForExit(key);
    }
    for (std::size_t i = 0; i < changes.terminated.size(); ++i) {
        post(WorkspaceNotification::didTerminateApplication);
    }
    for (std::size_t i = 0; i < changes.launched.size(); ++i) {
        post(WorkspaceNotification::didLaunchApplication);
    }
}

void ProcWorkspace::watchForExit(const ProcessKey& key)
{
    auto& known = *known_.at(key);
    const int fd = openPidfd(key.pid);
    if (fd < 0) {
        return; // the listings will notice
    }
    known.pidfd.reset(fd);
    // The pid may have been reused between the listing and opening the pidfd.
    const auto stat = readProcStat(key.pid);
    if (!stat || stat->startTime != key.startTime || isGone(*stat)) {
        QTimer::singleShot(0, scanTimer_.get(), [this, key] { exited(key); });
        return;
    }
    known.exitNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(known.exitNotifier.get(), &QSocketNotifier::activated, known.exitNotifier.get(),
                     [this, key] { exited(key); });
}

void ProcWorkspace::exited(const ProcessKey& key)
{
    const auto it = known_.find(key);
    if (it == known_.end()) {
        return;
    }
    // Called from the notifier's own signal: let Qt delete it once the signal has returned.
    if (auto& notifier = it->second->exitNotifier) {
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }
    known_.erase(it);
    post(WorkspaceNotification::didTerminateApplication);
}

void ProcWorkspace::activeWindowChanged(std::optional<std::int32_t> pid)
{
    if (!pid || pid == activePid_) {
        return;
    }
    activePid_ = pid;
    post(WorkspaceNotification::didActivateApplication);
}

void ProcWorkspace::post(WorkspaceNotification name)
{
    std::vector<Token> tokens;
    for (const auto& observer : observers_) {
        if (observer.name == name) {
            tokens.push_back(observer.token);
        }
    }
    // A handler may remove observers (its own or others'): those are not called.
    for (const auto token : tokens) {
        const auto it = std::find_if(observers_.begin(), observers_.end(),
                                     [token](const Observer& observer) { return observer.token == token; });
        if (it != observers_.end()) {
            const auto handler = it->handler;
            handler();
        }
    }
}

} // namespace cc::platform::linux_backend
