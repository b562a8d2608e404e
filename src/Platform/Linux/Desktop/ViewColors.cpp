#include "Platform/Linux/Desktop/ViewColors.h"

namespace cc::platform::linux_backend {

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor secondaryText(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.62);
}

QColor tertiaryText(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.40);
}

QColor systemGreen(const QPalette& palette)
{
    return isDark(palette) ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x9a, 0x3e);
}

QColor systemYellow(const QPalette& palette)
{
    return isDark(palette) ? QColor(0xff, 0xd6, 0x0a) : QColor(0xb2, 0x84, 0x00);
}

QColor viewColor(Color color, const QPalette& palette)
{
    switch (color) {
    case Color::primary: break;
    case Color::secondary: return secondaryText(palette);
    case Color::tertiary: return tertiaryText(palette);
    case Color::accent: return palette.color(QPalette::Highlight);
    case Color::green: return systemGreen(palette);
    case Color::yellow: return systemYellow(palette);
    }
    return palette.color(QPalette::WindowText);
}

} // namespace cc::platform::linux_backend
