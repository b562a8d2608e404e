// The named colours read on the window in every palette: light, dark, and the ones that make
// it hard (text as light as the window, text equal to the window).
#include "Platform/Linux/Desktop/ViewColors.h"

#include <gtest/gtest.h>

namespace {

using cc::platform::Color;
using cc::platform::linux_backend::contrastRatio;
using cc::platform::linux_backend::viewColor;

QPalette palette(const QColor& window, const QColor& text, const QColor& highlight)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Highlight, highlight);
    return p;
}

TEST(ViewColorsTest, smallTextReadsAtFourAndAHalfToOneInEveryPalette)
{
    struct Case {
        const char* name;
        QPalette palette;
    };
    const std::vector<Case> cases = {
        {"light", palette(QColor(0xef, 0xef, 0xef), Qt::black, QColor(0x30, 0x8c, 0xc6))},
        {"white", palette(Qt::white, QColor(0x20, 0x20, 0x20), QColor(0x3d, 0xae, 0xe9))},
        {"dark", palette(QColor(0x2b, 0x2b, 0x2b), QColor(0xee, 0xee, 0xee), QColor(0x2a, 0x82, 0xda))},
        {"mid grey", palette(QColor(0x77, 0x77, 0x77), Qt::black, QColor(0x80, 0x80, 0xff))},
        {"text equal to the window",
         palette(QColor(0xdd, 0xdd, 0xdd), QColor(0xdd, 0xdd, 0xdd), QColor(0xdd, 0xdd, 0xdd))},
        {"dark text on dark", palette(QColor(0x20, 0x20, 0x20), QColor(0x30, 0x30, 0x30), QColor(0x20, 0x20, 0x60))},
    };
    for (const auto& c : cases) {
        const QColor window = c.palette.color(QPalette::Window);
        for (const Color color :
             {Color::primary, Color::secondary, Color::tertiary, Color::accent, Color::green, Color::yellow}) {
            const QColor drawn = viewColor(color, c.palette);
            EXPECT_EQ(drawn.alpha(), 255) << c.name;
            EXPECT_GE(contrastRatio(drawn, window), 4.5)
                << c.name << ", colour " << static_cast<int>(color) << ": " << drawn.name().toStdString();
        }
        // Still told apart where the palette leaves room: the secondary text is not the primary.
        if (contrastRatio(c.palette.color(QPalette::WindowText), window) > 12) {
            EXPECT_NE(viewColor(Color::secondary, c.palette), viewColor(Color::primary, c.palette)) << c.name;
        }
    }
}

} // namespace
