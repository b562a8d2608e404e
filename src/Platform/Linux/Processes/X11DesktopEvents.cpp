#include "Platform/Linux/Processes/X11DesktopEvents.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <string>
#include <xcb/xcb.h>

namespace cc::platform::linux_backend {

namespace {

template <typename Reply>
struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

std::uint32_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

// The first 32-bit value of a window property, when it has one.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, std::uint32_t window,
                                              std::uint32_t property, std::uint32_t type)
{
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

} // namespace

std::unique_ptr<X11DesktopEvents> X11DesktopEvents::connect(Handlers handlers)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11DesktopEvents>(new X11DesktopEvents(connection, screens.data->root, std::move(handlers)));
}

X11DesktopEvents::X11DesktopEvents(xcb_connection_t* connection, std::uint32_t root, Handlers handlers)
    : connection_(connection), root_(root), handlers_(std::move(handlers))
{
    atoms_.clientList = internAtom(connection_, "_NET_CLIENT_LIST");
    atoms_.activeWindow = internAtom(connection_, "_NET_ACTIVE_WINDOW");
    atoms_.wmPid = internAtom(connection_, "_NET_WM_PID");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
}

X11DesktopEvents::~X11DesktopEvents()
{
    notifier_.reset();
    xcb_disconnect(connection_);
}

void X11DesktopEvents::readEvents()
{
    // Replies read while handling events may bring further events into the library's queue
    // without the socket becoming readable again: keep going until none is left.
    for (;;) {
        bool clientListChanged = false;
        bool activeWindowChanged = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (notify->window == root_) {
                    clientListChanged = clientListChanged || notify->atom == atoms_.clientList;
                    activeWindowChanged = activeWindowChanged || notify->atom == atoms_.activeWindow;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_)) {
            notifier_->setEnabled(false); // the server went away
            return;
        }
        if (!clientListChanged && !activeWindowChanged) {
            return;
        }
        if (clientListChanged) {
            pidByWindow_.clear();
        }
        const auto activePid = activeWindowChanged ? activeWindowPid() : std::nullopt;
        if (clientListChanged && handlers_.clientListChanged) {
            handlers_.clientListChanged();
        }
        if (activeWindowChanged && handlers_.activeWindowChanged) {
            handlers_.activeWindowChanged(activePid);
        }
    }
}

std::optional<std::int32_t> X11DesktopEvents::activeWindowPid()
{
    const auto window = cardinalProperty(connection_, root_, atoms_.activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    if (const auto known = pidByWindow_.find(*window); known != pidByWindow_.end()) {
        return known->second;
    }
    const auto pid = cardinalProperty(connection_, *window, atoms_.wmPid, XCB_ATOM_CARDINAL);
    const auto result = pid && *pid != 0 ? std::optional(static_cast<std::int32_t>(*pid)) : std::nullopt;
    if (pidByWindow_.size() >= 256) {
        pidByWindow_.clear();
    }
    pidByWindow_.emplace(*window, result);
    return result;
}

} // namespace cc::platform::linux_backend
