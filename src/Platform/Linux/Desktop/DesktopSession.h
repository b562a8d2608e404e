#pragma once

#include <optional>
#include <string>

namespace cc::platform::linux_backend {

// What the process has to show itself with: a display (X11 or Wayland) or a platform named
// for Qt. Without any, Qt would abort with advice about reinstalling; the app says instead,
// in one line, that it needs a desktop session. Absent when there is a display.
std::optional<std::string> missingDesktopSessionMessage(const char* display, const char* waylandDisplay,
                                                        const char* qtPlatform);
// The same for this process's environment.
std::optional<std::string> missingDesktopSessionMessage();

} // namespace cc::platform::linux_backend
