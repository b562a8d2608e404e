#include "Platform/Linux/DBusUserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace cc::platform::linux_backend {

namespace {

void notify(const QString& appIcon, const NotificationRequest& request)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (request.defaultSound) {
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(DBusUserNotificationCenter::defaultSoundName));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    call << QString::fromLatin1(DBusUserNotificationCenter::appName) << 0U << appIcon
         << QString::fromStdString(request.title) << QString::fromStdString(request.body) << QStringList() << hints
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
    QMetaObject::invokeMethod(
        context_.get(), [icon = QString::fromStdString(appIconPath_), request] { notify(icon, request); },
        Qt::QueuedConnection);
}

} // namespace cc::platform::linux_backend
