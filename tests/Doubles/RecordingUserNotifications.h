#pragma once

#include "Platform/UserNotifications.h"

#include <mutex>
#include <vector>

namespace cc::doubles {

// Records notification requests (from any thread) and authorization requests.
class RecordingUserNotifications final : public platform::UserNotificationCenter {
public:
    void setWillPresentHandler(WillPresent handler) override { willPresent = std::move(handler); }
    void requestAuthorization(unsigned options, std::function<void(bool)> completion) override
    {
        authorizationRequests.push_back(options);
        if (completion) {
            completion(true);
        }
    }
    void add(const platform::NotificationRequest& request) override
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    std::vector<platform::NotificationRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    WillPresent willPresent;
    std::vector<unsigned> authorizationRequests;

private:
    mutable std::mutex mutex_;
    std::vector<platform::NotificationRequest> requests_;
};

} // namespace cc::doubles
