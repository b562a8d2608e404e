#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace cc::platform::linux_backend {

// Whether a call to one of our exported objects carries the arguments `signature` names. One
// that does not is answered with an InvalidArgs error here (any process on the bus may send
// anything; its arguments are read only once they are known to be of the right types).
bool takesArguments(const QDBusMessage& call, const QDBusConnection& connection, const char* signature);

// Answers an org.freedesktop.DBus.Properties call (Get or GetAll) made to one of our exported
// objects, whose read-only properties are `properties`; a name it does not have, arguments of
// other types, or any other member, get an InvalidArgs error.
void answerPropertiesCall(const QDBusMessage& call, const QDBusConnection& connection, const QVariantMap& properties);

// Answers an org.freedesktop.DBus.Introspectable.Introspect call with the node holding
// `interfaceXml`.
void answerIntrospectCall(const QDBusMessage& call, const QDBusConnection& connection, const QString& interfaceXml);

} // namespace cc::platform::linux_backend
