/*
 * Checks how DesktopColorScheme turns the desktop's light or dark preference into the QApplication
 * palette. A FakePortal on a private bus answers the read of the setting and signals changes,
 * while a temporary configuration folder supplies the GTK settings that count when the portal
 * gives no answer. The tests make the portal first, then the scheme, and run the event loop until
 * the palette changes. The palette and the environment belong to the whole process, so the fixture
 * resets them around each test.
 */
#include "Platform/Linux/Desktop/DesktopColorScheme.h"

#include "Platform/Linux/Desktop/ViewColors.h"
#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <cstdlib>
#include <optional>

using cc::platform::linux_backend::ColorScheme;
using cc::platform::linux_backend::DesktopColorScheme;
using cc::platform::linux_backend::isDark;
using cc::platform::linux_backend::schemeFromGtk;
using cc::testsupport::PrivateSessionBus;
using cc::testsupport::waitUntil;

namespace {

// The desktop portal's settings on a private bus: answers Read of the color-scheme as the
// portal does (a variant in a variant), or never, and sends SettingChanged.
class FakePortal final : public QDBusVirtualObject {
public:
    // An empty colorScheme makes Read fail with an error. With answers false Read gets no reply at
    // all, whatever the scheme. The connection has its own name, so portal and application talk
    // over the bus as two separate peers.
    FakePortal(const QString& address, std::optional<uint> colorScheme, bool answers = true)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("fake-portal")))
        , colorScheme_(colorScheme)
        , answers_(answers)
    {
        // The object goes up before the service name, so whoever sees the name can already call
        // it.
        connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this);
        // Fails if the name is already owned. The tests assert registered() before they go on.
        registered_ = connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~FakePortal() override
    {
        // Undone in reverse: first the name, then the object, then the named connection. A later
        // portal in the same process uses the same names and can then register again.
        connection_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    bool registered() const { return registered_; }
    // Counts each Read that arrives, including those left unanswered.
    int reads = 0;

    // Only sends the signal. A later Read still answers with the value given to the constructor.
    void change(uint colorScheme)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The value is wrapped in one variant here, whereas the reply to Read wraps it in two.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(colorScheme));
        connection_.send(signal);
    }

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Settings\"><method name=\"Read\">"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"v\" direction=\"out\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Returning false tells Qt the message wasn't handled, and Qt answers the caller with an
        // error.
        if (message.member() != QLatin1String("Read")) {
            return false;
        }
        ++reads;
        if (!answers_) {
            // Marks the reply as one that comes later; with true returned, the call counts as
            // handled and the caller is left waiting.
            message.setDelayedReply(true); // and never answered
            return true;
        }
        if (!colorScheme_) {
            return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                            QStringLiteral("Requested setting not found")));
        }
        // From the inside out: the number, a variant around it, and a second variant that is the
        // reply's argument. With 1 the caller has to unwrap twice to reach 1.
        return connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(*colorScheme_))))));
    }

private:
    QDBusConnection connection_;
    std::optional<uint> colorScheme_;
    bool answers_;
    bool registered_ = false;
};

// Shared by the tests in this file and started on first use, so connections made under a fixed
// name keep pointing at a live bus.
PrivateSessionBus& bus()
{
    static PrivateSessionBus instance;
    return instance;
}

// Every text colour the windows use reads at 4.5:1 or more where it is drawn.
void expectReadable(const QPalette& palette)
{
    using cc::platform::linux_backend::contrastRatio;
    using cc::platform::linux_backend::textContrast;
    EXPECT_GE(contrastRatio(palette.color(QPalette::WindowText), palette.color(QPalette::Window)), textContrast);
    EXPECT_GE(contrastRatio(palette.color(QPalette::Text), palette.color(QPalette::Base)), textContrast);
    EXPECT_GE(contrastRatio(palette.color(QPalette::ButtonText), palette.color(QPalette::Button)), textContrast);
    EXPECT_GE(contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)),
              textContrast);
    // Disabled text is held to the same ratio as ordinary text.
    EXPECT_GE(contrastRatio(palette.color(QPalette::Disabled, QPalette::WindowText), palette.color(QPalette::Window)),
              textContrast);
    // These colours aren't palette roles; viewColor works them out for the palette given, so they
    // are checked against that palette's own window colour.
    for (const auto color : {cc::platform::Color::secondary, cc::platform::Color::tertiary, cc::platform::Color::accent,
                             cc::platform::Color::green, cc::platform::Color::yellow}) {
        EXPECT_GE(
            contrastRatio(cc::platform::linux_backend::viewColor(color, palette), palette.color(QPalette::Window)),
            textContrast);
    }
}

// Keeps the developer's own desktop out of the tests and puts the palette back after each one.
class DesktopColorSchemeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus().address().isEmpty()) << bus().error().toStdString();
        original = QApplication::palette();
        // Starting dark would let the waits for a dark palette pass before anything had happened.
        ASSERT_FALSE(isDark(original)) << "the tests start from a light palette";
        // An empty folder of the test's own hides the user's GTK settings. A test that needs some
        // writes them here before it makes the scheme.
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // Each of these three can decide the outcome by itself: a GTK theme by variable, a
        // platform theme of the user's, or KDE as the desktop.
        unsetenv("GTK_THEME");
        unsetenv("QT_QPA_PLATFORMTHEME");
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override { QApplication::setPalette(original); }

    QDBusConnection connection() const
    {
        // Qt hands back the existing connection when the name is already known, so repeated calls
        // share one.
        return QDBusConnection::connectToBus(bus().address(), QStringLiteral("color-scheme-app"));
    }

    QPalette original;
    cc::testsupport::TempDir config;
};

} // namespace

TEST(DesktopColorSchemeGtkTest, theGtkThemeSaysLightOrDark)
{
    // The variable decides alone when it is set: "Adwaita" gives light although the file prefers
    // dark. Without it the file's [Settings] section counts, where either a dark theme name or the
    // prefer-dark key is enough. Case doesn't matter ("Arc-Dark"), a key under another section is
    // ignored, and with neither source there is no answer rather than light.
    const struct {
        const char* variable;
        const char* settings;
        std::optional<ColorScheme> scheme;
    } cases[] = {
        {"", "", std::nullopt},
        {"Adwaita:dark", "", ColorScheme::dark},
        {"Arc-Dark", "", ColorScheme::dark},
        {"Adwaita", "[Settings]\ngtk-application-prefer-dark-theme=true\n", ColorScheme::light},
        {"", "[Settings]\ngtk-theme-name=Greybird\n", ColorScheme::light},
        {"", "[Settings]\ngtk-theme-name = Greybird-dark\n", ColorScheme::dark},
        {"", "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n", ColorScheme::dark},
        {"", "[Other]\ngtk-theme-name=Adwaita-dark\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(schemeFromGtk(QString::fromUtf8(c.variable), QString::fromUtf8(c.settings)), c.scheme)
            << c.variable << " / " << c.settings;
    }
}

// The portal says dark: the windows go dark (Qt 6.4 does not read it), every text readable;
// it changes to light, and to no preference: back to the palette the application had.
TEST_F(DesktopColorSchemeTest, followsThePortalsColorSchemeAndItsChanges)
{
    FakePortal portal(bus().address(), 1U);
    ASSERT_TRUE(portal.registered());
    // Made after the portal is registered, so its question finds someone to answer it.
    const DesktopColorScheme scheme(connection());
    ASSERT_TRUE(waitUntil([] { return isDark(QApplication::palette()); })) << "the portal's dark was not followed";
    expectReadable(QApplication::palette());

    // The portal's values are 1 for dark, 2 for light and 0 for no preference. Each change is
    // waited for before the next is sent, as otherwise a step that had no effect could go
    // unnoticed.
    portal.change(2U);
    ASSERT_TRUE(waitUntil([] { return !isDark(QApplication::palette()); }));
    portal.change(1U);
    ASSERT_TRUE(waitUntil([] { return isDark(QApplication::palette()); }));
    portal.change(0U);
    // Compares the whole palette, which is stricter than not being dark: the application's own
    // colours have to return exactly.
    ASSERT_TRUE(waitUntil([&] { return QApplication::palette() == original; }));
}

// Without a portal, or with one that never answers (the window must not wait for it), the GTK
// theme says dark; a portal without the setting leaves it so.
TEST_F(DesktopColorSchemeTest, theGtkThemeHoldsWhereThePortalSaysNothing)
{
    // Written before any scheme exists, since the theme has to count as soon as one is made.
    config.writeFile("gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita-dark\n");
    // Both rounds pass an empty scheme: false gives a portal that stays silent, true one that
    // replies with an error.
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "a portal without the setting" : "a portal that never answers");
        // The round before ended dark. Without this the check right after construction could pass
        // on leftover colours.
        QApplication::setPalette(original);
        FakePortal portal(bus().address(), std::nullopt, answers);
        ASSERT_TRUE(portal.registered());
        const DesktopColorScheme scheme(connection());
        // No events are processed between construction and this line, so the dark palette can't
        // come from a reply.
        EXPECT_TRUE(isDark(QApplication::palette())) << "at once, before any answer";
        // Proves that the portal was asked, so the silence or the error really was put to the
        // test.
        ASSERT_TRUE(waitUntil([&] { return portal.reads == 1; }));
        // Leaves time for the error reply to arrive. That nothing changes can't be waited for with
        // a condition, so the time is fixed.
        cc::testsupport::processEventsFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(isDark(QApplication::palette()));
        expectReadable(QApplication::palette());
    }
}

// qt6ct's palette is the user's own, and Qt reads KDE's colour scheme itself: neither changes.
TEST_F(DesktopColorSchemeTest, leavesAPaletteTheUserOrKdeChose)
{
    // The portal says dark, so a scheme that followed it would visibly change the light palette.
    FakePortal portal(bus().address(), 1U);
    ASSERT_TRUE(portal.registered());
    for (const auto& [name, value] :
         {std::pair{"QT_QPA_PLATFORMTHEME", "qt6ct"}, std::pair{"XDG_CURRENT_DESKTOP", "KDE"}}) {
        SCOPED_TRACE(value);
        setenv(name, value, 1);
        const DesktopColorScheme scheme(connection());
        // A fixed wait, as the expected result is that nothing happens.
        cc::testsupport::processEventsFor(std::chrono::milliseconds(300));
        EXPECT_EQ(QApplication::palette(), original);
        // Cleared so that the KDE round is decided by the desktop's name alone and not by the
        // qt6ct setting of the round before.
        unsetenv(name);
    }
}
