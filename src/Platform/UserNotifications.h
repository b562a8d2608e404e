#pragma once

#include <functional>
#include <string>

namespace cc::platform {

namespace authorization {
inline constexpr unsigned sound = 2;
inline constexpr unsigned alert = 4;
} // namespace authorization

namespace presentation {
inline constexpr unsigned sound = 2;
inline constexpr unsigned banner = 16;
} // namespace presentation

// An immediate notification request (no trigger).
struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool defaultSound = true;
    // A file the notification offers to show in the file manager ("Show in Folder"), where the
    // desktop's notifications can carry actions; empty for none.
    std::string fileToShow = {};
    // Or a folder it offers to open ("Show in Folder"), such as where a batch went.
    std::string folderToShow = {};
};

// The desktop's user-notification service. `add` may be called from any thread; it does not
// wait for delivery and reports nothing.
class UserNotificationCenter {
public:
    using WillPresent = std::function<unsigned()>; // presentation options while frontmost
    virtual ~UserNotificationCenter() = default;
    virtual void setWillPresentHandler(WillPresent handler) = 0;
    virtual void requestAuthorization(unsigned options, std::function<void(bool granted)> completion) = 0;
    virtual void add(const NotificationRequest& request) = 0;
};

} // namespace cc::platform
