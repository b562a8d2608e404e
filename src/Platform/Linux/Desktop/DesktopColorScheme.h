#pragma once

#include <QDBusConnection>
#include <QPalette>
#include <QString>

#include <memory>
#include <optional>

class QDBusMessage;

namespace cc::platform::linux_backend {

enum class ColorScheme { light, dark };

// The desktop portal's org.freedesktop.appearance color-scheme value: 1 prefers dark, 2
// prefers light, anything else says nothing.
std::optional<ColorScheme> schemeFromPortalValue(uint value);
// What a GTK desktop says: the GTK_THEME variable ("Adwaita:dark", "Arc-Dark"), else GTK 3's
// settings.ini (its prefer-dark setting, else its theme's name); nothing when neither says.
std::optional<ColorScheme> schemeFromGtk(const QString& gtkThemeVariable, const QString& settingsIni);
// `current` where it already is of `scheme`, else a palette of that scheme whose texts read
// at 4.5:1 or more on its window and base colours.
QPalette paletteOfScheme(ColorScheme scheme, const QPalette& current);

// Keeps the application's palette light or dark as the desktop says: the desktop portal's
// color-scheme (asked without waiting, and followed when it changes), else the GTK theme.
// Where the palette is the user's own choice (qt6ct) or read by Qt from the desktop itself
// (KDE's colour scheme), it is left as it is. Main thread.
class DesktopColorScheme {
public:
    explicit DesktopColorScheme(QDBusConnection connection = QDBusConnection::sessionBus());
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

    // Whether this desktop's palette is left to Qt and the user (see above).
    static bool paletteIsTheDesktops();

private:
    class Listener;

    void apply(std::optional<ColorScheme> scheme);
    void settingChanged(const QDBusMessage& message);

    QDBusConnection connection_;
    std::unique_ptr<Listener> listener_;
    QPalette original_; // the application's palette before any change made here
    bool changed_ = false;
};

} // namespace cc::platform::linux_backend
