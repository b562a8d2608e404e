#include "Platform/Linux/Desktop/DBusUserNotificationCenter.h"

#include "Doubles/RecordingLog.h"
#include "Doubles/RecordingUrlOpener.h"
#include "Support/FileManagerRecorder.h"
#include "Support/NotificationRecorder.h"
#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdlib>
#include <thread>

using cc::platform::NotificationRequest;
using cc::platform::linux_backend::DBusUserNotificationCenter;
using cc::testsupport::FileManagerRecorder;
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
    EXPECT_EQ(n.hints.value("desktop-entry").toString(), "com.corvena.CorvenaConnect");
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

namespace {

// Offered where the desktop has actions: the click on the notification, and the button.
const QStringList showActions{"default", "Show in Folder", "show-in-folder", "Show in Folder"};

NotificationRequest copied(const std::string& fileToShow)
{
    NotificationRequest request{"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F", "Added to Corvena", "Mix.wav \u2192 Masters",
                                true};
    request.fileToShow = fileToShow;
    return request;
}

} // namespace

TEST_F(DBusUserNotificationCenterTest, ShowInFolderIsOfferedWhereTheDesktopHasActionsAndSelectsTheFileInTheFileManager)
{
    recorder->setCapabilities({"body", "actions", "sound"});
    FileManagerRecorder fileManager(bus().address());
    ASSERT_TRUE(fileManager.registered());
    cc::doubles::RecordingUrlOpener folderOpener;
    DBusUserNotificationCenter center("", &folderOpener);

    center.add(copied("/home/me/Dropbox/Masters/Mix 1#.wav"));
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 1; }));
    EXPECT_EQ(recorder->notifications()[0].actions, showActions);

    // The recorder answered Notify before it sends the signal, and the bus keeps that order:
    // the center knows the id when the action arrives.
    recorder->invokeAction(1, "show-in-folder");
    ASSERT_TRUE(waitUntil([&] { return !fileManager.shown.empty(); }));
    EXPECT_EQ(fileManager.shown.back(), QStringList{"file:///home/me/Dropbox/Masters/Mix%201%23.wav"});
    // An action of another notification or another key does nothing, and the same action
    // again shows nothing again: once per notification. Signals arrive in order, so once the
    // second notification's action is handled the ones before it were too.
    recorder->invokeAction(99, "show-in-folder");
    recorder->invokeAction(1, "default");
    recorder->invokeAction(1, "show-in-folder");
    recorder->invokeAction(1, "show-in-folder");
    center.add(copied("/home/me/Dropbox/Masters/Second.wav"));
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 2; }));
    recorder->invokeAction(2, "show-in-folder");
    ASSERT_TRUE(waitUntil([&] { return fileManager.shown.size() >= 2; }));
    EXPECT_EQ(fileManager.shown,
              (std::vector<QStringList>{{"file:///home/me/Dropbox/Masters/Mix%201%23.wav"},
                                        {"file:///home/me/Dropbox/Masters/Second.wav"}}));
    EXPECT_TRUE(folderOpener.opened.empty());

    // A notification without a file to show offers nothing.
    center.add(copied(""));
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 3; }));
    EXPECT_TRUE(recorder->notifications()[2].actions.isEmpty());

    // A batch's folder is offered too, and opened itself.
    auto batch = copied("");
    batch.folderToShow = "/home/me/Dropbox/Masters";
    center.add(batch);
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 4; }));
    EXPECT_EQ(recorder->notifications()[3].actions, showActions);
    recorder->invokeAction(4, "show-in-folder");
    ASSERT_TRUE(waitUntil([&] { return !fileManager.opened.empty(); }));
    EXPECT_EQ(fileManager.opened.back(), QStringList{"file:///home/me/Dropbox/Masters"});
}

// Desktops that draw no buttons (mako, dunst) send the default action for a click on the
// notification: it shows the file, or opens the batch's folder, as the button does, and once.
TEST_F(DBusUserNotificationCenterTest, AClickOnTheNotificationShowsTheFileAsTheButtonDoes)
{
    recorder->setCapabilities({"body", "actions"});
    FileManagerRecorder fileManager(bus().address());
    ASSERT_TRUE(fileManager.registered());
    DBusUserNotificationCenter center("");
    center.add(copied("/home/me/Dropbox/Masters/Mix.wav"));
    auto batch = copied("");
    batch.folderToShow = "/home/me/Dropbox/Masters/Stems";
    center.add(batch);
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 2; }));
    recorder->invokeAction(1, "default");
    recorder->invokeAction(1, "show-in-folder");
    recorder->invokeAction(2, "default");
    ASSERT_TRUE(waitUntil([&] { return !fileManager.opened.empty(); }));
    EXPECT_EQ(fileManager.shown, std::vector<QStringList>{{"file:///home/me/Dropbox/Masters/Mix.wav"}});
    EXPECT_EQ(fileManager.opened, std::vector<QStringList>{{"file:///home/me/Dropbox/Masters/Stems"}});
}

TEST_F(DBusUserNotificationCenterTest, ShowInFolderOpensTheFolderWhenNoFileManagerAnswers)
{
    recorder->setCapabilities({"body", "actions"});
    cc::doubles::RecordingUrlOpener folderOpener;
    DBusUserNotificationCenter center("", &folderOpener);
    center.add(copied("/home/me/Dropbox/Masters/Mix.wav"));
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 1; }));
    recorder->invokeAction(1, "show-in-folder");
    ASSERT_TRUE(waitUntil([&] { return !folderOpener.opened.empty(); }));
    EXPECT_EQ(folderOpener.opened, std::vector<std::string>{"file:///home/me/Dropbox/Masters"});

    auto batch = copied("");
    batch.folderToShow = "/home/me/Dropbox/Masters/Stems";
    center.add(batch);
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 2; }));
    recorder->invokeAction(2, "show-in-folder");
    ASSERT_TRUE(waitUntil([&] { return folderOpener.opened.size() == 2; }));
    EXPECT_EQ(folderOpener.opened.back(), "file:///home/me/Dropbox/Masters/Stems") << "the folder itself";
}

TEST_F(DBusUserNotificationCenterTest, NoActionIsOfferedWhereTheDesktopHasNone)
{
    recorder->setCapabilities({"body", "sound"});
    DBusUserNotificationCenter center("");
    center.add(copied("/home/me/Dropbox/Masters/Mix.wav"));
    ASSERT_TRUE(waitUntil([&] { return recorder->notifications().size() == 1; }));
    EXPECT_TRUE(recorder->notifications()[0].actions.isEmpty());
}

// With no notification service on the bus, the notification that could not be sent is logged.
TEST_F(DBusUserNotificationCenterTest, ANotificationThatCannotBeSentIsLogged)
{
    recorder.reset();
    cc::doubles::RecordingLog log;
    DBusUserNotificationCenter center("");
    center.add({"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F", "Added to Corvena", "Mix 3.wav \u2192 Masters", true});
    EXPECT_TRUE(waitUntil([&] {
        return log.has(cc::platform::LogCategory::prompt, {"\"Added to Corvena\" could not be sent"});
    })) << testing::PrintToString(log.texts(cc::platform::LogCategory::prompt));
}
