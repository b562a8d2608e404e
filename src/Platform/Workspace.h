#pragma once

#include "Platform/Application.h"
#include "Platform/Job.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cc::platform {

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::prohibited;
    std::int32_t processIdentifier = 0;
    // When the process started; absent when the platform cannot tell.
    std::optional<std::chrono::system_clock::time_point> launchDate;
};

enum class WorkspaceNotification { didLaunchApplication, didTerminateApplication, didActivateApplication };

// The running applications and the workspace's notices about them. Used on the main thread;
// observers are called on the main thread.
class Workspace {
public:
    using Token = std::uint64_t;
    virtual ~Workspace() = default;
    // In the order the platform lists them.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    virtual Token addObserver(WorkspaceNotification name, Job handler) = 0;
    virtual void removeObserver(Token token) = 0;
};

// Hands a URL to the desktop (the default browser for web addresses).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool openURL(const std::string& url) = 0;
};

} // namespace cc::platform
