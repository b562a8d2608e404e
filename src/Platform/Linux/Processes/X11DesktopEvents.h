#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

struct xcb_connection_t;
class QSocketNotifier;

namespace cc::platform::linux_backend {

// What an X server tells about the desktop's windows, from its root window (EWMH): the
// client list changes when an application opens or closes a window, the active window
// when another one is activated. Handlers run on the main thread. Of the many changes of the
// root window's properties (focus, panel clocks, work areas) only those two are looked at, by
// atom, before any other work, and each burst of changes read at once is handled once.
class X11DesktopEvents {
public:
    struct Handlers {
        std::function<void()> clientListChanged;
        // The process that owns the newly active window, when the window names one.
        std::function<void(std::optional<std::int32_t> pid)> activeWindowChanged;
    };

    // Absent when there is no X server to ask (no DISPLAY, or it cannot be reached).
    static std::unique_ptr<X11DesktopEvents> connect(Handlers handlers);
    ~X11DesktopEvents();
    X11DesktopEvents(const X11DesktopEvents&) = delete;
    X11DesktopEvents& operator=(const X11DesktopEvents&) = delete;

private:
    X11DesktopEvents(xcb_connection_t* connection, std::uint32_t root, Handlers handlers);
    void readEvents();
    std::optional<std::int32_t> activeWindowPid();

    struct Atoms {
        std::uint32_t clientList = 0;
        std::uint32_t activeWindow = 0;
        std::uint32_t wmPid = 0;
    };

    xcb_connection_t* connection_;
    std::uint32_t root_;
    Atoms atoms_;
    Handlers handlers_;
    // The process of each window looked at since the client list last changed (a window id
    // may be given to another window once its own has gone): switching between open windows
    // costs one question to the server, not two.
    std::unordered_map<std::uint32_t, std::optional<std::int32_t>> pidByWindow_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace cc::platform::linux_backend
