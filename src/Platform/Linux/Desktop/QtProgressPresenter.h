#pragma once

#include "Platform/Progress.h"

#include <chrono>

namespace cc::platform::linux_backend {

// Waits for work on other threads in a nested event loop, so the application keeps painting
// and its main-queue jobs keep running. Until the delay has passed, user input is held back
// (it is delivered afterwards); then an application-modal QProgressDialog with a "Cancel"
// button shows how many steps are done. The monitor is polled, so the worker needs no Qt.
class QtProgressPresenter final : public ProgressPresenter {
public:
    explicit QtProgressPresenter(std::chrono::milliseconds pollInterval = std::chrono::milliseconds(25));

    void runUntilFinished(const ProgressContent& content, ProgressMonitor& monitor) override;

    // How many progress windows were shown so far.
    int windowsShown() const { return windowsShown_; }

private:
    std::chrono::milliseconds pollInterval_;
    int windowsShown_ = 0;
};

} // namespace cc::platform::linux_backend
