#include "Platform/Linux/Desktop/SymbolImages.h"

#include "Platform/Linux/Desktop/LinuxBundle.h"

#include <QPainter>
#include <QPixmapCache>

#include <array>
#include <string_view>

namespace cc::platform::linux_backend {

namespace {

// The symbols the menu and the preferences window use, with the freedesktop icon names that
// mean the same. The tray's own symbol is in the theme once the app is installed (a theme may
// also draw it its own way).
constexpr std::array<SymbolSource, 13> symbolTable{{
    {"waveform.circle", "com.corvena.CorvenaConnect-symbolic", "corvena-connect-tray-symbolic"},
    {"waveform", "audio-x-generic-symbolic", "symbols/waveform"},
    {"checkmark.circle.fill", "emblem-ok-symbolic", "symbols/checkmark-circle"},
    {"circle.dashed", "", "symbols/circle-dashed"},
    {"folder.fill", "folder-symbolic", "symbols/folder"},
    {"folder.fill.badge.plus", "folder-new-symbolic", "symbols/folder-new"},
    {"folder.fill.badge.questionmark", "dialog-question-symbolic", "symbols/folder-missing"},
    {"folder.badge.gearshape", "", "symbols/folder-gear"},
    {"eye", "view-visible-symbolic", "symbols/eye"},
    {"keyboard", "input-keyboard-symbolic", "symbols/keyboard"},
    {"minus.circle", "list-remove-symbolic", "symbols/minus-circle"},
    {"plus", "list-add-symbolic", "symbols/plus"},
    {"exclamationmark.triangle", "dialog-warning-symbolic", "symbols/warning"},
}};

} // namespace

const SymbolSource* symbolSource(const std::string& symbolName)
{
    for (const auto& source : symbolTable) {
        if (symbolName == source.symbolName) {
            return &source;
        }
    }
    return nullptr;
}

QIcon symbolIcon(const std::string& symbolName)
{
    const SymbolSource* source = symbolSource(symbolName);
    if (source == nullptr) {
        return {};
    }
    const QString themeName = QString::fromLatin1(source->themeName);
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) {
        return QIcon::fromTheme(themeName);
    }
    static const LinuxBundle bundle;
    if (const auto path = bundle.pathForResource(source->fallbackResource, "svg")) {
        return QIcon(QString::fromStdString(*path));
    }
    return {};
}

QPixmap tinted(const QPixmap& pixmap, const QColor& color)
{
    QPixmap result = pixmap;
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

QPixmap tintedSymbol(const std::string& symbolName, int size, const QColor& color, qreal devicePixelRatio)
{
    // Every redraw of a window asks for the same few symbols: drawing an SVG each time would
    // make a redraw cost milliseconds per row.
    const QString key = QStringLiteral("cc-symbol:%1:%2:%3:%4")
                            .arg(QString::fromStdString(symbolName))
                            .arg(size)
                            .arg(color.rgba(), 8, 16)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    const QIcon icon = symbolIcon(symbolName);
    if (icon.isNull()) {
        return {};
    }
    QPixmap pixmap = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (pixmap.isNull()) {
        return {};
    }
    QPixmap result = tinted(pixmap, color);
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace cc::platform::linux_backend
