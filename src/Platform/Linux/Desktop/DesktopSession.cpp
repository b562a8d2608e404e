#include "Platform/Linux/Desktop/DesktopSession.h"

#include <cstdlib>

namespace cc::platform::linux_backend {

namespace {

bool isSet(const char* value)
{
    return value != nullptr && value[0] != '\0';
}

} // namespace

std::optional<std::string> missingDesktopSessionMessage(const char* display, const char* waylandDisplay,
                                                        const char* qtPlatform)
{
    if (isSet(display) || isSet(waylandDisplay) || isSet(qtPlatform)) {
        return std::nullopt;
    }
    return "Corvena Connect needs a desktop session: no display was found (neither DISPLAY nor WAYLAND_DISPLAY is "
           "set).";
}

std::optional<std::string> missingDesktopSessionMessage()
{
    return missingDesktopSessionMessage(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                        std::getenv("QT_QPA_PLATFORM"));
}

} // namespace cc::platform::linux_backend
