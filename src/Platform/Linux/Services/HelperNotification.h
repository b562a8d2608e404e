#pragma once

#include <string>

namespace cc::platform::linux_backend {

// A desktop notification from the helper, which has no Qt: one Notify call to
// org.freedesktop.Notifications on the session bus, titled "Corvena Connect" with `body` as
// its text (escaped where the desktop reads markup). For failures that no app is there to
// show: the app could not be reached or started. False when no notification service took it.
bool notifyFromHelper(const std::string& body);

} // namespace cc::platform::linux_backend
