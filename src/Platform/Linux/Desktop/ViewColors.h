#pragma once

#include "Platform/ViewTree.h"

#include <QColor>
#include <QPalette>

namespace cc::platform::linux_backend {

// The relative luminance of a colour (sRGB), 0 for black to 1 for white.
double relativeLuminance(const QColor& color);
// The contrast ratio of two luminances (1 to 21), as the accessibility guidelines measure it.
double contrastRatio(double luminanceA, double luminanceB);
double contrastRatio(const QColor& a, const QColor& b);
// `color` (drawn over `background`, its alpha blended in), moved towards `towards` and then
// towards black or white until it reaches `ratio` against the background.
QColor withContrast(const QColor& color, const QColor& background, double ratio, const QColor& towards);

// Small text needs this much contrast against the window; symbols and large text 3:1.
inline constexpr double textContrast = 4.5;

// The named colours of the view tree and the menu in terms of the desktop's palette, so they
// follow its light or dark scheme. Each is opaque and reads at `textContrast` or more on the
// palette's window colour, whatever the palette (one whose text equals its background too).
bool isDark(const QPalette& palette);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor systemGreen(const QPalette& palette);
QColor systemYellow(const QPalette& palette);
QColor viewColor(Color color, const QPalette& palette);

} // namespace cc::platform::linux_backend
