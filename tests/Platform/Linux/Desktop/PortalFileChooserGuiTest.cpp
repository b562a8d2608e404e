#include "Platform/Linux/Desktop/PortalFileChooser.h"
#include "Platform/Linux/Desktop/QtOpenPanelPresenter.h"
#include "Platform/Linux/QtMainQueue.h"

#include "Support/TempDir.h"
#include "Support/ModalDialogDriver.h"
#include "Support/PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QApplication>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <mutex>

namespace {

using cc::platform::FileUrl;
using cc::platform::OpenPanelOptions;
using cc::platform::OpenPanelResult;
using cc::platform::linux_backend::localPathOfUri;
using cc::platform::linux_backend::QtMainQueue;
using cc::platform::linux_backend::QtOpenPanelPresenter;

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

// The desktop portal's FileChooser: records each OpenFile call and answers it through its
// request's Response signal, sent before the call's own reply (as a fast portal may), or later
// through respond() when told to hold.
class FakeFileChooserPortal : public QDBusVirtualObject {
public:
    struct Call {
        QString parentWindow;
        QString title;
        QVariantMap options;
        QString requestPath;
    };

    FakeFileChooserPortal(QDBusConnection connection, uint version)
        : connection_(std::move(connection)), version_(version)
    {
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.member() == QLatin1String("Get") && message.arguments().size() == 2
            && message.arguments()[0].toString() == QLatin1String("org.freedesktop.portal.FileChooser")
            && message.arguments()[1].toString() == QLatin1String("version")) {
            connection_.send(message.createReply(QVariant::fromValue(QDBusVariant(version_))));
            return true;
        }
        if (message.member() != QLatin1String("OpenFile") || message.arguments().size() != 3) {
            return false;
        }
        Call call{message.arguments()[0].toString(),
                  message.arguments()[1].toString(),
                  qdbus_cast<QVariantMap>(message.arguments()[2].value<QDBusArgument>()),
                  {}};
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        call.requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                               .arg(sender, call.options.value(QStringLiteral("handle_token")).toString());
        bool hold = false;
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(call);
            hold = hold_;
        }
        if (!hold) {
            respond();
        }
        connection_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(call.requestPath))));
        return true;
    }

    void answerWith(uint response, QStringList uris, bool hold = false)
    {
        const std::lock_guard lock(mutex_);
        response_ = response;
        uris_ = std::move(uris);
        hold_ = hold;
    }

    // Answers the latest call.
    void respond()
    {
        QDBusMessage signal;
        {
            const std::lock_guard lock(mutex_);
            signal =
                QDBusMessage::createSignal(calls_.back().requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                           QStringLiteral("Response"));
            signal << response_ << QVariantMap{{QStringLiteral("uris"), uris_}};
        }
        connection_.send(signal);
    }

    std::vector<Call> calls() const
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    QDBusConnection connection_;
    const uint version_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    uint response_ = 0;
    QStringList uris_;
    bool hold_ = false;
};

// A private session bus with the fake portal on it (when `version` is given) and the app's own
// connection to it.
class PortalFileChooserTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus().address().isEmpty()) << bus().error().toStdString();
        portalThread_.start();
    }

    void TearDown() override
    {
        stopPortal();
        portalThread_.quit();
        portalThread_.wait();
    }

    // The portal answers on a thread of its own: the app's version check blocks the main thread.
    void startPortal(uint version)
    {
        portal_ = std::make_unique<FakeFileChooserPortal>(service_, version);
        portal_->moveToThread(&portalThread_);
        ASSERT_TRUE(service_.registerVirtualObject(portalPath, portal_.get()));
        ASSERT_TRUE(service_.registerService(portalService));
    }

    static cc::testsupport::PrivateSessionBus& bus()
    {
        static cc::testsupport::PrivateSessionBus instance;
        return instance;
    }

    OpenPanelOptions folderChooser() const
    {
        OpenPanelOptions options;
        options.canChooseFiles = false;
        options.canChooseDirectories = true;
        options.allowsMultipleSelection = true;
        options.prompt = "Add Folders";
        options.message = "Choose folders to always watch.";
        options.title = "Choose Corvena Folders";
        options.directoryURL = FileUrl::fromPath(temp_.str());
        return options;
    }

    OpenPanelResult run(const OpenPanelOptions& options) { return QtOpenPanelPresenter(app_).runModal(options); }

    void stopPortal()
    {
        if (portal_) {
            service_.unregisterService(portalService);
            service_.unregisterObject(portalPath);
        }
    }

    cc::testsupport::TempDir temp_;
    QThread portalThread_;
    QDBusConnection service_ = QDBusConnection::connectToBus(bus().address(), QStringLiteral("fake-file-chooser"));
    QDBusConnection app_ = QDBusConnection::connectToBus(bus().address(), QStringLiteral("app"));
    std::unique_ptr<FakeFileChooserPortal> portal_;
};

// A file URI of `path` as a portal sends it: spaces and non-ASCII bytes escaped.
QString fileUri(const std::filesystem::path& path)
{
    return QStringLiteral("file://")
        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(path.string()), "/"));
}

TEST_F(PortalFileChooserTest, FoldersChosenThroughThePortal)
{
    startPortal(4);
    const auto take = temp_.makeDir("Take 1");
    const auto mix = temp_.makeDir("Mixdown \xc3\xa9t\xc3\xa9");
    struct Case {
        const char* name;
        uint response;
        long expected;
        std::vector<std::filesystem::path> paths;
    };
    const Case cases[] = {
        {"two folders", 0, cc::platform::modalResponseOK, {mix, take}},
        {"cancelled", 1, cc::platform::modalResponseCancel, {}},
        {"ended otherwise", 2, cc::platform::modalResponseCancel, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal_->answerWith(c.response, {fileUri(mix), fileUri(take)});
        const auto before = portal_->calls().size();
        const auto result = run(folderChooser());
        ASSERT_EQ(portal_->calls().size(), before + 1);
        const auto call = portal_->calls().back();
        EXPECT_EQ(result.response, c.expected);
        std::vector<std::filesystem::path> chosen;
        for (const auto& url : result.urls) {
            chosen.emplace_back(url.path());
        }
        EXPECT_EQ(chosen, c.paths);

        EXPECT_EQ(call.parentWindow, QString()) << "no window of ours is active";
        EXPECT_EQ(call.title, QStringLiteral("Choose Corvena Folders")) << "the title, not the message";
        EXPECT_EQ(call.options.value(QStringLiteral("directory")), QVariant(true));
        EXPECT_EQ(call.options.value(QStringLiteral("multiple")), QVariant(true));
        EXPECT_EQ(call.options.value(QStringLiteral("accept_label")), QVariant(QStringLiteral("Add Folders")));
        const QByteArray folder = call.options.value(QStringLiteral("current_folder")).toByteArray();
        EXPECT_EQ(folder, QByteArray(temp_.str().c_str(), static_cast<qsizetype>(temp_.str().size()) + 1));
        EXPECT_FALSE(call.options.value(QStringLiteral("handle_token")).toString().isEmpty());
    }
    // A file chooser with one choice and no folder, title, message or prompt: it opens in the
    // home folder (never on GTK's "Recent"), under the app's name.
    portal_->answerWith(0, {fileUri(take)});
    OpenPanelOptions file;
    const auto result = run(file);
    ASSERT_EQ(result.urls.size(), 1U);
    EXPECT_EQ(result.urls[0].path(), take.string());
    const auto call = portal_->calls().back();
    EXPECT_EQ(call.title, QStringLiteral("Corvena Connect"));
    EXPECT_FALSE(call.options.contains(QStringLiteral("directory")));
    EXPECT_EQ(call.options.value(QStringLiteral("multiple")), QVariant(false));
    const std::string home = QDir::homePath().toStdString();
    EXPECT_EQ(call.options.value(QStringLiteral("current_folder")).toByteArray(),
              QByteArray(home.c_str(), static_cast<qsizetype>(home.size()) + 1));
    EXPECT_FALSE(call.options.contains(QStringLiteral("accept_label")));
}

// Where the portal cannot choose folders, or there is none, Qt's own dialog is shown.
TEST_F(PortalFileChooserTest, QtDialogWithoutAPortalThatChoosesFolders)
{
    for (const bool withPortal : {true, false}) {
        SCOPED_TRACE(withPortal ? "portal version 2" : "no portal");
        if (withPortal) {
            startPortal(2);
        } else {
            stopPortal();
        }
        cc::testsupport::ModalDialogDriver driver(
            cc::testsupport::actOn<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); }));
        const auto result = run(folderChooser());
        EXPECT_TRUE(driver.acted()) << "no Qt dialog was shown";
        EXPECT_EQ(result.response, cc::platform::modalResponseCancel);
        EXPECT_TRUE(portal_->calls().empty());
    }
}

TEST_F(PortalFileChooserTest, MainQueueWorkGoesOnWhileThePortalIsOpen)
{
    startPortal(3);
    const auto take = temp_.makeDir("Take");
    portal_->answerWith(0, {fileUri(take)}, /*hold=*/true);
    QtMainQueue queue;
    int runsWhileOpen = 0;
    bool answered = false;
    // The app's other windows take no clicks meanwhile.
    QPushButton button(QStringLiteral("Choose\u2026"));
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    const auto click = [&] {
        const QPointF centre(button.width() / 2.0, button.height() / 2.0);
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, centre, button.mapToGlobal(centre), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&button, &event);
        }
    };
    // Only a main-queue job answers the chooser, after it has run a few times meanwhile.
    const auto timer = queue.scheduleRepeating(0.01, [&] {
        if (answered || portal_->calls().empty()) {
            return;
        }
        click();
        if (++runsWhileOpen == 3) {
            answered = true;
            portal_->respond();
        }
    });
    // Should the loop not run the queue, the portal gives up so the test ends.
    QTimer::singleShot(10000, [&] {
        if (!answered) {
            answered = true;
            portal_->answerWith(2, {});
            portal_->respond();
        }
    });
    const auto result = run(folderChooser());
    EXPECT_EQ(runsWhileOpen, 3);
    EXPECT_EQ(clicks, 0);
    click();
    EXPECT_EQ(clicks, 1) << "the window takes clicks again once the chooser is closed";
    EXPECT_EQ(result.response, cc::platform::modalResponseOK);
    ASSERT_EQ(result.urls.size(), 1U);
    EXPECT_EQ(result.urls[0].path(), take.string());
}

TEST_F(PortalFileChooserTest, APortalThatEndsWhileOpenLeavesQtsDialog)
{
    startPortal(4);
    portal_->answerWith(0, {}, /*hold=*/true);
    QtMainQueue queue;
    const auto timer = queue.scheduleRepeating(0.01, [&] {
        if (!portal_->calls().empty()) {
            stopPortal();
        }
    });
    cc::testsupport::ModalDialogDriver driver(
        cc::testsupport::actOn<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); }));
    const auto result = run(folderChooser());
    EXPECT_EQ(portal_->calls().size(), 1U);
    EXPECT_TRUE(driver.acted()) << "no Qt dialog was shown";
    EXPECT_EQ(result.response, cc::platform::modalResponseCancel);
}

TEST(PortalFileChooserUris, LocalPathsDecoded)
{
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/u/Take%201", "/home/u/Take 1"},
        {"file:///home/u/%C3%A9t%C3%A9/Mix", "/home/u/\xc3\xa9t\xc3\xa9/Mix"},
        {"file:///home/u/100%25", "/home/u/100%"},
        {"https://example.com/Take", std::nullopt},
        {"Take 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localPathOfUri(QString::fromUtf8(c.uri)), c.path) << c.uri;
    }
}

} // namespace
