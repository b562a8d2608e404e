#include "Platform/Linux/Desktop/DBusProperties.h"

#include <QDBusVariant>

namespace cc::platform::linux_backend {

void answerPropertiesCall(const QDBusMessage& call, const QDBusConnection& connection, const QVariantMap& properties)
{
    if (call.member() == QLatin1String("GetAll")) {
        connection.send(call.createReply(QVariant::fromValue(properties)));
        return;
    }
    const QString name = call.arguments().value(1).toString();
    if (call.member() != QLatin1String("Get") || !properties.contains(name)) {
        connection.send(call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property: ") + name));
        return;
    }
    connection.send(call.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
}

} // namespace cc::platform::linux_backend
