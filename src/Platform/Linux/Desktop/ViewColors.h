#pragma once

#include "Platform/ViewTree.h"

#include <QColor>
#include <QPalette>

namespace cc::platform::linux_backend {

// The named colours of the view tree and the menu in terms of the desktop's palette, so they
// follow its light or dark scheme.
bool isDark(const QPalette& palette);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor systemGreen(const QPalette& palette);
QColor systemYellow(const QPalette& palette);
QColor viewColor(Color color, const QPalette& palette);

} // namespace cc::platform::linux_backend
