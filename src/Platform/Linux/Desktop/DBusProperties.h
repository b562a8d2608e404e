#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace cc::platform::linux_backend {

// Answers an org.freedesktop.DBus.Properties call (Get or GetAll) made to one of our exported
// objects, whose read-only properties are `properties`; a name it does not have, or any other
// member, gets an InvalidArgs error.
void answerPropertiesCall(const QDBusMessage& call, const QDBusConnection& connection, const QVariantMap& properties);

} // namespace cc::platform::linux_backend
