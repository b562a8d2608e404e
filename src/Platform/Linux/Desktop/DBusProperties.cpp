#include "Platform/Linux/Desktop/DBusProperties.h"

#include <QDBusVariant>

namespace cc::platform::linux_backend {

bool takesArguments(const QDBusMessage& call, const QDBusConnection& connection, const char* signature)
{
    if (call.signature() == QLatin1String(signature)) {
        return true;
    }
    connection.send(call.createErrorReply(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 takes (%2), not (%3)").arg(call.member(), QLatin1String(signature), call.signature())));
    return false;
}

void answerPropertiesCall(const QDBusMessage& call, const QDBusConnection& connection, const QVariantMap& properties)
{
    if (call.member() == QLatin1String("GetAll")) {
        if (takesArguments(call, connection, "s")) {
            connection.send(call.createReply(QVariant::fromValue(properties)));
        }
        return;
    }
    if (call.member() == QLatin1String("Get") && !takesArguments(call, connection, "ss")) {
        return;
    }
    const QString name = call.member() == QLatin1String("Get") ? call.arguments().value(1).toString() : QString();
    if (call.member() != QLatin1String("Get") || !properties.contains(name)) {
        connection.send(call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property: ") + name));
        return;
    }
    connection.send(call.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
}

void answerIntrospectCall(const QDBusMessage& call, const QDBusConnection& connection, const QString& interfaceXml)
{
    if (takesArguments(call, connection, "")) {
        connection.send(call.createReply(QStringLiteral("<node>") + interfaceXml + QStringLiteral("</node>")));
    }
}

} // namespace cc::platform::linux_backend
