#include "Platform/Linux/Desktop/DBusUserNotificationCenter.h"

#include "Support/NotificationRecorder.h"
#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <cstdlib>
#include <thread>

using cc::platform::NotificationRequest;
using cc::platform::linux_backend::DBusUserNotificationCenter;
using cc::testsupport::NotificationRecorder;
using cc::testsupport::PrivateSessionBus;
using cc::testsupport::waitUntil;

namespace {

// One private bus for the whole program: the session bus connection is made once.
PrivateSessionBus& bus()
{
    static PrivateSessionBus instance;
    return instance;
}

class DBusUserNotificationCenterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus().address().isEmpty()) << bus().error().toStdString();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus().address().toUtf8().constData(), 1);
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        recorder = std::make_unique<NotificationRecorder>(bus().address());
        ASSERT_TRUE(recorder->isRegistered());
    }
    void TearDown() override { recorder.reset(); }

    std::unique_ptr<NotificationRecorder> recorder;
};

} // namespace

TEST_F(DBusUserNotificationCenterTest, NotifiesTheDesktopFromAWorkerThreadWithTheDefaultSound)
{
    DBusUserNotificationCenter center("/usr/share/corvena-connect/AppIcon.png");
    std::thread worker([&center] {
        center.add({"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F", "Added to Corvena", "Mix 3.wav \u2192 Masters", true});
    });
    worker.join();

    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 1; }));
    const auto n = recorder->notifications()[0];
    EXPECT_EQ(n.appName, "Corvena Connect");
    EXPECT_EQ(n.replacesId, 0U);
    EXPECT_EQ(n.appIcon, "/usr/share/corvena-connect/AppIcon.png");
    EXPECT_EQ(n.summary, "Added to Corvena");
    EXPECT_EQ(n.body, QString::fromUtf8("Mix 3.wav \u2192 Masters"));
    EXPECT_TRUE(n.actions.isEmpty());
    EXPECT_EQ(n.hints.value("sound-name").toString(), "message-new-instant");
    EXPECT_FALSE(n.hints.contains("suppress-sound"));
    EXPECT_EQ(n.expireTimeout, -1);
}

TEST_F(DBusUserNotificationCenterTest, ANotificationWithoutSoundAsksForSilence)
{
    DBusUserNotificationCenter center("");
    center.add({"id", "Added to Corvena", "1 file \u2192 Masters", false});
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 1; }));
    const auto n = recorder->notifications()[0];
    EXPECT_TRUE(n.hints.value("suppress-sound").toBool());
    EXPECT_FALSE(n.hints.contains("sound-name"));
}

TEST_F(DBusUserNotificationCenterTest, BodiesAreEscapedOnlyWhereTheDesktopReadsMarkup)
{
    const std::string body = "Kick & <Snare>.wav \u2192 Masters";
    {
        DBusUserNotificationCenter plain("");
        plain.add({"1", "Added to Corvena", body, true});
        plain.add({"2", "Added to Corvena", body, true});
        ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 2; }));
    }
    recorder->setCapabilities({"body", "body-markup", "sound"});
    DBusUserNotificationCenter markup("");
    markup.add({"3", "Added to Corvena", body, true});
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 3; }));
    const auto n = recorder->notifications();
    EXPECT_EQ(n[0].body, QString::fromStdString(body));
    EXPECT_EQ(n[1].body, QString::fromStdString(body));
    EXPECT_EQ(n[2].body, QString::fromUtf8("Kick &amp; &lt;Snare&gt;.wav \u2192 Masters"));
}

TEST_F(DBusUserNotificationCenterTest, AuthorizationIsGranted)
{
    DBusUserNotificationCenter center("");
    std::optional<bool> granted;
    center.requestAuthorization(6, [&granted](bool value) { granted = value; });
    EXPECT_EQ(granted, true);
}
