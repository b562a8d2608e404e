// The tray presence on a real X server (the headless desktop's virtual display), with an XEmbed
// tray manager played by a window of this test that owns the tray selection.
#include "Platform/Linux/Desktop/TrayPresence.h"

#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"
#include "e2e/HeadlessDesktop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using cc::platform::linux_backend::TrayPresence;
using cc::testsupport::waitUntil;
using namespace std::chrono_literals;

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A tray manager as a panel's tray is one: a window that takes _NET_SYSTEM_TRAY_S0 and
// announces it with MANAGER on the root window.
class FakeTrayManager {
public:
    explicit FakeTrayManager(const QString& display) : connection_(xcb_connect(display.toUtf8().constData(), nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t selection = atom(connection_, "_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(connection_, window_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t announcement{};
        announcement.response_type = XCB_CLIENT_MESSAGE;
        announcement.format = 32;
        announcement.window = screen->root;
        announcement.type = atom(connection_, "MANAGER");
        announcement.data.data32[0] = XCB_CURRENT_TIME;
        announcement.data.data32[1] = selection;
        announcement.data.data32[2] = window_;
        xcb_send_event(connection_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&announcement));
        sync();
    }
    ~FakeTrayManager() { xcb_disconnect(connection_); }

    // Destroys the manager's window, and waits until the server has done so.
    void destroy()
    {
        xcb_destroy_window(connection_, window_);
        sync();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

// Sets an environment variable for the life of the object.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const QString& display) : old_(qgetenv("DISPLAY")) { qputenv("DISPLAY", display.toUtf8()); }
    ~ScopedDisplay() { qputenv("DISPLAY", old_); }

private:
    QByteArray old_;
};

// The manager's window goes while the presence is waiting for a reply of the X server (as it
// does when it samples the panel to colour the icon): the destruction it has then already read
// is still noticed, and the tray is gone.
TEST(TrayPresence, AManagerThatGoesWhileARequestIsAnsweredIsNoticed)
{
    cc::e2e::HeadlessDesktop desktop(/*withTray=*/false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    const ScopedDisplay display(desktop.display());
    TrayPresence presence;
    EXPECT_FALSE(presence.hasXEmbedManager());

    FakeTrayManager manager(desktop.display());
    ASSERT_TRUE(waitUntil([&] { return presence.hasXEmbedManager(); }, 5s)) << "the manager was not seen";
    int changes = 0;
    const int listener = presence.addListener([&] { ++changes; });

    manager.destroy();
    presence.panelLuminance(); // round trips: the destruction is read while they are answered
    EXPECT_TRUE(waitUntil([&] { return !presence.hasXEmbedManager(); }, 5s)) << "the gone manager is still seen";
    EXPECT_FALSE(presence.hasTray());
    EXPECT_GE(changes, 1) << "the listeners were not told";
    presence.removeListener(listener);
}

// A StatusNotifierWatcher on a private session bus that holds every question it is asked
// until the test answers it, if ever: a panel that hangs.
class SilentWatcher final : public QDBusVirtualObject {
public:
    explicit SilentWatcher(const QString& address)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("silent-watcher")))
    {
        connection_.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this);
        registered_ = connection_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~SilentWatcher() override
    {
        connection_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        QDBusConnection::disconnectFromBus(QStringLiteral("silent-watcher"));
    }

    bool registered() const { return registered_; }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        held.push_back(message);
        return true;
    }
    // Answers the oldest question held: a host is registered.
    void answerHostRegistered()
    {
        connection_.send(held.front().createReply(QVariant::fromValue(QDBusVariant(true))));
        held.erase(held.begin());
    }

    std::vector<QDBusMessage> held;

private:
    QDBusConnection connection_;
    bool registered_ = false;
};

// The session bus of this test program: a private one, set before anything uses it.
const QString& sessionBusAddress()
{
    static cc::testsupport::PrivateSessionBus bus;
    static const bool set = [] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        return true;
    }();
    static_cast<void>(set);
    return bus.address();
}

// Made while the watcher sits on its question: the presence does not wait for it, and
// follows the answer when it comes.
TEST(TrayPresence, AWatcherSlowToAnswerIsNotWaitedForAndItsAnswerCounts)
{
    ASSERT_FALSE(sessionBusAddress().isEmpty());
    const ScopedDisplay display(QString{});
    SilentWatcher watcher(sessionBusAddress());
    ASSERT_TRUE(watcher.registered());
    TrayPresence presence;
    int changes = 0;
    const int listener = presence.addListener([&] { ++changes; });
    ASSERT_TRUE(waitUntil([&] { return !watcher.held.empty(); }));
    EXPECT_FALSE(presence.hasStatusNotifierHost());
    watcher.answerHostRegistered();
    EXPECT_TRUE(waitUntil([&] { return presence.hasStatusNotifierHost(); })) << "the answer was dropped";
    EXPECT_GE(changes, 1);
    presence.removeListener(listener);
}

TEST(TrayPresence, AWatcherThatNeverAnswersCountsAsNoHostAndHoldsNothingUp)
{
    ASSERT_FALSE(sessionBusAddress().isEmpty());
    const ScopedDisplay display(QString{});
    SilentWatcher watcher(sessionBusAddress());
    ASSERT_TRUE(watcher.registered());
    TrayPresence presence;
    EXPECT_FALSE(presence.statusNotifierHostKnown());
    EXPECT_TRUE(presence.hasTray()) << "a host may be there until the bus answers";
    int changes = 0;
    const int listener = presence.addListener([&] { ++changes; });
    ASSERT_TRUE(waitUntil([&] { return presence.statusNotifierHostKnown(); }, 15s));
    EXPECT_FALSE(presence.hasStatusNotifierHost());
    EXPECT_FALSE(presence.hasTray());
    EXPECT_EQ(changes, 1) << "the listeners are told once the answer is known";

    // Asked again (before an XEmbed icon is made): the question returns at once, and what
    // follows it runs when the silence has lasted long enough.
    bool followed = false;
    presence.checkStatusNotifierHost([&] { followed = true; });
    EXPECT_FALSE(followed);
    EXPECT_TRUE(waitUntil([&] { return followed; }, 15s));
    EXPECT_FALSE(presence.hasStatusNotifierHost());
    EXPECT_EQ(watcher.held.size(), 2u);
    presence.removeListener(listener);
}

} // namespace
