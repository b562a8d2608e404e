#include "Platform/Linux/Processes/X11DesktopEvents.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

// The app's own connection to the X server, when Qt runs on X.
xcb_connection_t* qtConnection()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The root window of the display's default screen.
std::optional<std::uint32_t> rootWindow(xcb_connection_t* connection, int screenNumber)
{
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return std::nullopt;
    }
    return screens.data->root;
}

} // namespace

// Sees the events of Qt's connection as Qt reads them; never takes one away from Qt.
class X11DesktopEvents::QtConnectionFilter final : public QAbstractNativeEventFilter {
public:
    explicit QtConnectionFilter(X11DesktopEvents& events) : events_(events)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~QtConnectionFilter() override
    {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }
    QtConnectionFilter(const QtConnectionFilter&) = delete;
    QtConnectionFilter& operator=(const QtConnectionFilter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType == "xcb_generic_event_t" && events_.notice(message) &&
            !events_.handlingQueued_) {
            // Handled once the events Qt read with this one have been seen too.
            events_.handlingQueued_ = true;
            QMetaObject::invokeMethod(events_.context_.get(), [events = &events_] {
                events->handlingQueued_ = false;
                events->handleNoticed();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    X11DesktopEvents& events_;
};

std::unique_ptr<X11DesktopEvents> X11DesktopEvents::connect(Handlers handlers)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    if (xcb_connection_t* shared = qtConnection()) {
        char* host = nullptr;
        int displayNumber = 0;
        int screenNumber = 0;
        if (xcb_parse_display(display, &host, &displayNumber, &screenNumber) == 0) {
            screenNumber = 0;
        }
        std::free(host);
        if (const auto root = rootWindow(shared, screenNumber)) {
            return std::unique_ptr<X11DesktopEvents>(new X11DesktopEvents(shared, false, *root, std::move(handlers)));
        }
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    const auto root = xcb_connection_has_error(connection) ? std::nullopt : rootWindow(connection, screenNumber);
    if (!root) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11DesktopEvents>(new X11DesktopEvents(connection, true, *root, std::move(handlers)));
}

X11DesktopEvents::X11DesktopEvents(xcb_connection_t* connection, bool ownsConnection, std::uint32_t root,
                                   Handlers handlers)
    : connection_(connection), ownsConnection_(ownsConnection), root_(root), handlers_(std::move(handlers)),
      context_(std::make_unique<QObject>())
{
    atoms_.clientList = internAtom(connection_, "_NET_CLIENT_LIST");
    atoms_.activeWindow = internAtom(connection_, "_NET_ACTIVE_WINDOW");
    atoms_.wmPid = internAtom(connection_, "_NET_WM_PID");
    // Added to what the connection already asks of the root window (Qt asks for more).
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (!ownsConnection_) {
        const auto cookie = xcb_get_window_attributes(connection_, root_);
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, cookie, nullptr));
        mask |= attributes ? attributes->your_event_mask : 0U;
    }
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);

    if (!ownsConnection_) {
        filter_ = std::make_unique<QtConnectionFilter>(*this);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
}

X11DesktopEvents::~X11DesktopEvents()
{
    filter_.reset();
    notifier_.reset();
    context_.reset();
    if (ownsConnection_) {
        xcb_disconnect(connection_);
    }
}

bool X11DesktopEvents::notice(const void* message)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window != root_) {
        return false;
    }
    const bool clientList = notify->atom == atoms_.clientList;
    const bool activeWindow = notify->atom == atoms_.activeWindow;
    clientListChanged_ = clientListChanged_ || clientList;
    activeWindowChanged_ = activeWindowChanged_ || activeWindow;
    return clientList || activeWindow;
}

void X11DesktopEvents::readEvents()
{
    // Replies read while handling events may bring further events into the library's queue
    // without the socket becoming readable again: keep going until none is left.
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            notice(event);
            std::free(event);
        }
        if (xcb_connection_has_error(connection_)) {
            notifier_->setEnabled(false); // the server went away
            return;
        }
        if (!clientListChanged_ && !activeWindowChanged_) {
            return;
        }
        handleNoticed();
    }
}

void X11DesktopEvents::handleNoticed()
{
    const bool clientListChanged = std::exchange(clientListChanged_, false);
    const bool activeWindowChanged = std::exchange(activeWindowChanged_, false);
    const auto activePid = activeWindowChanged ? activeWindowPid() : std::nullopt;
    if (clientListChanged && handlers_.clientListChanged) {
        handlers_.clientListChanged();
    }
    if (activeWindowChanged && handlers_.activeWindowChanged) {
        handlers_.activeWindowChanged(activePid);
    }
}

std::optional<std::int32_t> X11DesktopEvents::activeWindowPid()
{
    const auto window = cardinalProperty(connection_, root_, atoms_.activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    const auto pid = cardinalProperty(connection_, *window, atoms_.wmPid, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*pid);
}

} // namespace cc::platform::linux_backend
