#include "Platform/Linux/Desktop/DBusUserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace cc::platform::linux_backend {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

void notify(const QString& appIcon, const NotificationRequest& request, bool bodyMarkup)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Notify"));
    QVariantMap hints;
    if (request.defaultSound) {
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(DBusUserNotificationCenter::defaultSoundName));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    call << QString::fromLatin1(DBusUserNotificationCenter::appName) << 0U << appIcon
         << QString::fromStdString(request.title)
         << (bodyMarkup ? QString::fromStdString(request.body).toHtmlEscaped() : QString::fromStdString(request.body))
         << QStringList() << hints
         << -1;
    // The reply, or an error when no notification service runs, is not waited for.
    QDBusConnection::sessionBus().asyncCall(call);
}

} // namespace

DBusUserNotificationCenter::DBusUserNotificationCenter(std::string appIconPath)
    : appIconPath_(std::move(appIconPath)), context_(std::make_unique<QObject>())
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
    QMetaObject::invokeMethod(context_.get(), [this, request] { send(request); }, Qt::QueuedConnection);
}

void DBusUserNotificationCenter::send(const NotificationRequest& request)
{
    const auto icon = QString::fromStdString(appIconPath_);
    if (bodyMarkup_) {
        notify(icon, request, *bodyMarkup_);
        return;
    }
    // First ask whether the desktop reads bodies as markup; without an answer, plain text.
    const auto call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                     QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [this, icon, request](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *finished;
                         if (!bodyMarkup_ && !reply.isError()) {
                             bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
                         }
                         notify(icon, request, bodyMarkup_.value_or(false));
                     });
}

} // namespace cc::platform::linux_backend
