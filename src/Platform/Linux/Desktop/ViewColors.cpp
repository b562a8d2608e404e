#include "Platform/Linux/Desktop/ViewColors.h"

#include <algorithm>
#include <cmath>

namespace cc::platform::linux_backend {

namespace {

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

QColor mixed(const QColor& from, const QColor& to, double amount)
{
    const auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())));
}

// The text colour at `alpha` over the window, made opaque.
QColor faded(const QPalette& palette, double alpha)
{
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(static_cast<float>(alpha));
    return text;
}

QColor readable(const QColor& color, const QPalette& palette)
{
    return withContrast(color, palette.color(QPalette::Window), textContrast, palette.color(QPalette::WindowText));
}

} // namespace

double relativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrastRatio(double luminanceA, double luminanceB)
{
    const double lighter = std::max(luminanceA, luminanceB);
    const double darker = std::min(luminanceA, luminanceB);
    return (lighter + 0.05) / (darker + 0.05);
}

double contrastRatio(const QColor& a, const QColor& b)
{
    return contrastRatio(relativeLuminance(a), relativeLuminance(b));
}

QColor withContrast(const QColor& color, const QColor& background, double ratio, const QColor& towards)
{
    const QColor opaqueBackground = background.toRgb();
    QColor start = mixed(opaqueBackground, color.toRgb(), color.alphaF());
    if (contrastRatio(start, opaqueBackground) >= ratio) {
        return start;
    }
    // Towards the text colour first (keeping the look of the palette), in small steps.
    for (int step = 1; step <= 20; ++step) {
        const QColor candidate = mixed(start, towards.toRgb(), step / 20.0);
        if (contrastRatio(candidate, opaqueBackground) >= ratio) {
            return candidate;
        }
    }
    // A text colour too close to the background: towards black or white, whichever stands
    // out more from it (one of them always reaches 4.5:1).
    const QColor extreme =
        contrastRatio(QColor(Qt::black), opaqueBackground) >= contrastRatio(QColor(Qt::white), opaqueBackground)
        ? QColor(Qt::black)
        : QColor(Qt::white);
    for (int step = 1; step <= 20; ++step) {
        const QColor candidate = mixed(start, extreme, step / 20.0);
        if (contrastRatio(candidate, opaqueBackground) >= ratio) {
            return candidate;
        }
    }
    return extreme;
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor secondaryText(const QPalette& palette)
{
    return readable(faded(palette, 0.62), palette);
}

QColor tertiaryText(const QPalette& palette)
{
    // Lighter than the secondary text where the palette leaves room, and readable all the same.
    return readable(faded(palette, 0.40), palette);
}

QColor systemGreen(const QPalette& palette)
{
    return readable(isDark(palette) ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x9a, 0x3e), palette);
}

QColor systemYellow(const QPalette& palette)
{
    return readable(isDark(palette) ? QColor(0xff, 0xd6, 0x0a) : QColor(0xb2, 0x84, 0x00), palette);
}

QColor viewColor(Color color, const QPalette& palette)
{
    switch (color) {
    case Color::primary:
        break;
    case Color::secondary:
        return secondaryText(palette);
    case Color::tertiary:
        return tertiaryText(palette);
    case Color::accent:
        return readable(palette.color(QPalette::Highlight), palette);
    case Color::green:
        return systemGreen(palette);
    case Color::yellow:
        return systemYellow(palette);
    }
    return readable(palette.color(QPalette::WindowText), palette);
}

} // namespace cc::platform::linux_backend
