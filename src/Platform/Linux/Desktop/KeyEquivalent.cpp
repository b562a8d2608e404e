#include "Platform/Linux/Desktop/KeyEquivalent.h"

#include <QString>

namespace cc::platform::linux_backend {

QKeySequence keySequenceForKeyEquivalent(const std::string& keyEquivalent)
{
    const QString key = QString::fromStdString(keyEquivalent);
    if (key.size() != 1) {
        return {};
    }
    // Qt's key codes for printable keys are the upper-case character's code point.
    const auto code = static_cast<int>(key.at(0).toUpper().unicode());
    return QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(code)));
}

} // namespace cc::platform::linux_backend
