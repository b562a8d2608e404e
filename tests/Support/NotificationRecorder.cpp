#include "Support/NotificationRecorder.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QUuid>

namespace cc::testsupport {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

NotificationRecorder::NotificationRecorder(const QString& busAddress)
    : connectionName_(QStringLiteral("notification-recorder-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , connection_(QDBusConnection::connectToBus(busAddress, connectionName_))
{
    registered_ = connection_.isConnected()
        && connection_.registerVirtualObject(objectPath, this, QDBusConnection::SingleNode)
        && connection_.registerService(serviceName);
}

NotificationRecorder::~NotificationRecorder()
{
    connection_.unregisterObject(objectPath);
    connection_.unregisterService(serviceName);
    QDBusConnection::disconnectFromBus(connectionName_);
}

std::vector<NotificationRecorder::Notification> NotificationRecorder::notifications() const
{
    std::lock_guard lock(mutex_);
    return notifications_;
}

QString NotificationRecorder::introspect(const QString&) const
{
    return QStringLiteral(R"(<interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface>
)");
}

void NotificationRecorder::setCapabilities(QStringList capabilities)
{
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
}

void NotificationRecorder::invokeAction(uint id, const QString& actionKey)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    connection_.send(signal);
}

bool NotificationRecorder::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (member == QLatin1String("Notify") && message.signature() == QLatin1String("susssasa{sv}i")) {
        Notification notification;
        notification.appName = args[0].toString();
        notification.replacesId = args[1].toUInt();
        notification.appIcon = args[2].toString();
        notification.summary = args[3].toString();
        notification.body = args[4].toString();
        notification.actions = args[5].toStringList();
        notification.hints = qdbus_cast<QVariantMap>(args[6]);
        notification.expireTimeout = args[7].toInt();
        uint id = 0;
        {
            std::lock_guard lock(mutex_);
            notifications_.push_back(std::move(notification));
            id = nextId_++;
        }
        return connection.send(message.createReply(QVariant::fromValue(id)));
    }
    if (member == QLatin1String("GetCapabilities")) {
        std::lock_guard lock(mutex_);
        return connection.send(message.createReply(capabilities_));
    }
    if (member == QLatin1String("GetServerInformation")) {
        return connection.send(
            message.createReply(QList<QVariant>{QStringLiteral("notification-recorder"), QStringLiteral("Corvena"),
                                                QStringLiteral("1"), QStringLiteral("1.2")}));
    }
    if (member == QLatin1String("CloseNotification")) {
        return connection.send(message.createReply());
    }
    return false;
}

} // namespace cc::testsupport
