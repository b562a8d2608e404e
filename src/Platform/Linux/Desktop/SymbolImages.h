#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string>

namespace cc::platform::linux_backend {

// Where a named symbol comes from: the icon theme's name for it (empty when themes have no
// match) and the file shipped in resources/ that stands in when the theme has none.
struct SymbolSource {
    const char* symbolName;
    const char* themeName;
    const char* fallbackResource; // without extension, relative to the resources folder
};

// The source of a symbol; null when the symbol is unknown here.
const SymbolSource* symbolSource(const std::string& symbolName);

// The symbol as an icon: the theme's icon when the theme has it, else the shipped drawing;
// a null icon for an unknown symbol.
QIcon symbolIcon(const std::string& symbolName);

// The symbol drawn at `size` (device-independent pixels) in one colour, as symbols are: its
// shape filled with `color`. Null when the symbol is unknown.
QPixmap tintedSymbol(const std::string& symbolName, int size, const QColor& color, qreal devicePixelRatio);

// The pixmap's shape filled with `color` (its alpha kept).
QPixmap tinted(const QPixmap& pixmap, const QColor& color);

} // namespace cc::platform::linux_backend
