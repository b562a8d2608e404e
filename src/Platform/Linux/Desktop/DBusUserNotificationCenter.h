#pragma once

#include "Platform/UserNotifications.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace cc::platform::linux_backend {

// User notifications through org.freedesktop.Notifications on the session bus. `add` may be
// called from any thread: the call is made on the thread that created the center (the main
// thread) and not waited for. The desktop has no permission model: authorization is granted.
// Where the desktop reads bodies as markup, the body is escaped so file names show as typed.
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
    void send(const NotificationRequest& request);

    std::string appIconPath_;
    std::unique_ptr<QObject> context_;
    std::optional<bool> bodyMarkup_; // asked of the desktop once; main thread only
};

} // namespace cc::platform::linux_backend
