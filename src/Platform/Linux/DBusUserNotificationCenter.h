#pragma once

#include "Platform/UserNotifications.h"

#include <QObject>

#include <memory>
#include <string>

namespace cc::platform::linux_backend {

// User notifications through org.freedesktop.Notifications on the session bus. `add` may be
// called from any thread: the call is made on the thread that created the center (the main
// thread) and not waited for. The desktop has no permission model: authorization is granted.
class DBusUserNotificationCenter final : public UserNotificationCenter {
public:
    explicit DBusUserNotificationCenter(std::string appIconPath);
    ~DBusUserNotificationCenter() override;

    void setWillPresentHandler(WillPresent handler) override;
    void requestAuthorization(unsigned options, std::function<void(bool granted)> completion) override;
    void add(const NotificationRequest& request) override;

    static constexpr const char* appName = "Corvena Connect";
    static constexpr const char* defaultSoundName = "message-new-instant";

private:
    std::string appIconPath_;
    std::unique_ptr<QObject> context_;
};

} // namespace cc::platform::linux_backend
