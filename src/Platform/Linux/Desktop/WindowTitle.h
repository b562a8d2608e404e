#pragma once

#include <QString>

namespace cc::platform::linux_backend {

// The title of every window and dialog that names no other (tools and screen readers find
// windows by it).
inline QString windowTitle()
{
    return QStringLiteral("Corvena Connect");
}

} // namespace cc::platform::linux_backend
