#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct xcb_connection_t;
class QObject;
class QSocketNotifier;

namespace cc::platform::linux_backend {

// What an X server tells about the desktop's windows, from its root window (EWMH): the
// client list changes when an application opens or closes a window, the active window
// when another one is activated. Handlers run on the main thread.
//
// A desktop changes its root window's properties all the time (focus changes, panel clocks,
// work areas): only those two are looked at, by atom, before any other work, and each burst of
// changes is handled once. When the app itself runs on this X server, the events come through
// Qt's own connection, which wakes for every root property change anyway; otherwise through
// a connection of its own.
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

    // Whether the events come through Qt's connection.
    bool sharesQtConnection() const { return !ownsConnection_; }

private:
    class QtConnectionFilter;

    X11DesktopEvents(xcb_connection_t* connection, bool ownsConnection, std::uint32_t root, Handlers handlers);
    void readEvents();
    // Notes a root property change that matters (`event` is an xcb event); true when it does.
    bool notice(const void* event);
    void handleNoticed();
    std::optional<std::int32_t> activeWindowPid();

    struct Atoms {
        std::uint32_t clientList = 0;
        std::uint32_t activeWindow = 0;
        std::uint32_t wmPid = 0;
    };

    xcb_connection_t* connection_;
    bool ownsConnection_;
    std::uint32_t root_;
    Atoms atoms_;
    Handlers handlers_;
    bool clientListChanged_ = false;
    bool activeWindowChanged_ = false;
    bool handlingQueued_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QtConnectionFilter> filter_;
};

} // namespace cc::platform::linux_backend
