#include "Platform/Linux/Desktop/DBusUserNotificationCenter.h"

#include "Platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <filesystem>

namespace cc::platform::linux_backend {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

// Receives the desktop's signals about the notifications sent (QtDBus delivers signals to slots).
class DBusUserNotificationCenter::ActionListener final : public QObject {
    Q_OBJECT
public:
    explicit ActionListener(DBusUserNotificationCenter& center) : center_(center) {}

public Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey) { center_.actionInvoked(id, actionKey); }
    void notificationClosed(uint id, uint) { center_.filesToShow_.erase(id); }

private:
    DBusUserNotificationCenter& center_;
};

DBusUserNotificationCenter::DBusUserNotificationCenter(std::string appIconPath, UrlOpener* folderOpener)
    : appIconPath_(std::move(appIconPath))
    , folderOpener_(folderOpener)
    , context_(std::make_unique<QObject>())
    , actionListener_(std::make_unique<ActionListener>(*this))
{
}

DBusUserNotificationCenter::~DBusUserNotificationCenter() = default;

void DBusUserNotificationCenter::setWillPresentHandler(WillPresent)
{
    // The desktop shows every notification whether or not this application is in front.
}

void DBusUserNotificationCenter::requestAuthorization(unsigned, std::function<void(bool)> completion)
{
    if (completion) {
        completion(true);
    }
}

void DBusUserNotificationCenter::add(const NotificationRequest& request)
{
    QMetaObject::invokeMethod(
        context_.get(), [this, request] { send(request); }, Qt::QueuedConnection);
}

void DBusUserNotificationCenter::send(const NotificationRequest& request)
{
    if (capabilities_) {
        notify(request);
        return;
    }
    // First ask what the desktop's notifications can do (markup, actions); without an answer,
    // plain text and no actions.
    const auto call =
        QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [this, request](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *finished;
                         if (!capabilities_) {
                             capabilities_ = reply.isError() ? QStringList() : reply.value();
                             if (capabilities_->contains(QStringLiteral("actions"))) {
                                 auto bus = QDBusConnection::sessionBus();
                                 bus.connect(serviceName, objectPath, serviceName, QStringLiteral("ActionInvoked"),
                                             actionListener_.get(), SLOT(actionInvoked(uint, QString)));
                                 bus.connect(serviceName, objectPath, serviceName, QStringLiteral("NotificationClosed"),
                                             actionListener_.get(), SLOT(notificationClosed(uint, uint)));
                             }
                         }
                         notify(request);
                     });
}

void DBusUserNotificationCenter::notify(const NotificationRequest& request)
{
    const bool bodyMarkup = capabilities_->contains(QStringLiteral("body-markup"));
    const bool isFolder = request.fileToShow.empty();
    const std::string toShow = isFolder ? request.folderToShow : request.fileToShow;
    const bool offersShow = !toShow.empty() && capabilities_->contains(QStringLiteral("actions"));
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Notify"));
    QVariantMap hints;
    if (request.defaultSound) {
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(defaultSoundName));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    // The desktop entry names the application: its icon and its settings in the desktop's list.
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry));
    QStringList actions;
    if (offersShow) {
        // A click on the notification itself (the default action) does what the button does:
        // desktops that draw no action buttons offer only that.
        actions << QString::fromLatin1(defaultAction) << QStringLiteral("Show in Folder")
                << QString::fromLatin1(showInFolderAction) << QStringLiteral("Show in Folder");
    }
    const QString body = QString::fromStdString(request.body);
    call << QString::fromLatin1(appName) << 0U << QString::fromStdString(appIconPath_)
         << QString::fromStdString(request.title) << (bodyMarkup ? body.toHtmlEscaped() : body) << actions << hints
         << -1;
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    // The id the desktop gives the notification names it when its action is invoked; an error
    // (no notification service runs) is only logged.
    auto* watcher = new QDBusPendingCallWatcher(pending, context_.get());
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context_.get(),
        [this, offersShow, shown = Shown{toShow, isFolder}, title = request.title](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError()) {
                logWarning(LogCategory::prompt, [&] {
                    return "the notification \"" + title
                        + "\" could not be sent: " + reply.error().message().toStdString();
                });
            } else if (offersShow) {
                filesToShow_[reply.value()] = shown;
            }
        });
}

void DBusUserNotificationCenter::actionInvoked(uint id, const QString& actionKey)
{
    const auto found = filesToShow_.find(id);
    if (found == filesToShow_.end()
        || (actionKey != QLatin1String(showInFolderAction) && actionKey != QLatin1String(defaultAction))) {
        return;
    }
    // Once per notification: a desktop that sends the signal again (a second click on a banner
    // still shown, a repeated signal) does not open the folder again.
    const Shown shown = std::move(found->second);
    filesToShow_.erase(found);
    showInFileManager(shown.path, shown.isFolder);
}

void DBusUserNotificationCenter::showInFileManager(const std::string& file, bool isFolder)
{
    const QString fileUri = QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded);
    QDBusMessage call =
        QDBusMessage::createMethodCall(fileManagerService, fileManagerPath, fileManagerService,
                                       isFolder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    call << QStringList{fileUri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [this, file, isFolder](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (!finished->isError() || folderOpener_ == nullptr) {
                             return;
                         }
                         // No file manager answers on the bus: open the folder (that holds the file).
                         const auto folder = QString::fromStdString(
                             isFolder ? file : std::filesystem::path(file).parent_path().string());
                         folderOpener_->openURL(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toStdString());
                     });
}

} // namespace cc::platform::linux_backend

#include "DBusUserNotificationCenter.moc"
