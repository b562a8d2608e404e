// Whether the app has a desktop session to show itself in.
#include "Platform/Linux/Desktop/DesktopSession.h"

#include <gtest/gtest.h>

namespace {

using cc::platform::linux_backend::missingDesktopSessionMessage;

TEST(DesktopSessionTest, anyDisplayOrANamedPlatformIsASession)
{
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        bool session;
    };
    const Case cases[] = {
        {":0", nullptr, nullptr, true},   {nullptr, "wayland-0", nullptr, true}, {nullptr, nullptr, "offscreen", true},
        {":1", "wayland-1", "xcb", true}, {nullptr, nullptr, nullptr, false},    {"", "", "", false},
    };
    for (const auto& c : cases) {
        const auto message = missingDesktopSessionMessage(c.display, c.wayland, c.platform);
        EXPECT_EQ(!message.has_value(), c.session) << (c.display ? c.display : "-") << (c.wayland ? c.wayland : "-");
        if (message) {
            EXPECT_EQ(message->find('\n'), std::string::npos) << "one line";
            EXPECT_NE(message->find("needs a desktop session"), std::string::npos);
        }
    }
}

} // namespace
