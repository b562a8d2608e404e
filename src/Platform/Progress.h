#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace cc::platform {

// The progress of work that runs off the main thread in counted steps, shared by the worker
// and the main thread (every member may be called from any thread).
class ProgressMonitor {
public:
    explicit ProgressMonitor(std::size_t totalSteps) : total_(totalSteps) {}
    ProgressMonitor(const ProgressMonitor&) = delete;
    ProgressMonitor& operator=(const ProgressMonitor&) = delete;

    std::size_t totalSteps() const { return total_; }
    std::size_t completedSteps() const { return completed_.load(); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isFinished() const { return finished_.load(); }

    // Worker: one more step is done.
    void advance() { completed_.fetch_add(1); }
    // Worker: the work is over (all steps done, or it stopped after a cancellation).
    void finish() { finished_.store(true); }
    // Main thread: asks the worker to start no further step.
    void cancel() { cancelled_.store(true); }

private:
    const std::size_t total_;
    std::atomic<std::size_t> completed_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

// What the progress window shows.
struct ProgressContent {
    std::string messageText;
    std::string informativeText;
    // The window appears only when the work is still going after this long.
    double delaySeconds = 1.0;
};

// Waits on the main thread for work running elsewhere without freezing the application.
class ProgressPresenter {
public:
    virtual ~ProgressPresenter() = default;
    // Returns once `monitor` is finished. Meanwhile the main thread keeps handling its events
    // (repaints, main-queue jobs), and input to the application's other windows is blocked.
    // When the work takes longer than `content.delaySeconds`, a modal window shows the texts,
    // a bar over the monitor's steps and a "Cancel" button, which calls `monitor.cancel()`;
    // the window stays until the worker has finished.
    virtual void runUntilFinished(const ProgressContent& content, ProgressMonitor& monitor) = 0;
};

} // namespace cc::platform
