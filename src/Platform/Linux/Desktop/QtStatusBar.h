#pragma once

#include "Platform/Linux/Desktop/QtMenu.h"
#include "Platform/Linux/Desktop/StatusNotifierItem.h"
#include "Platform/Linux/Desktop/TrayPresence.h"
#include "Platform/StatusItem.h"

#include <QSystemTrayIcon>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {

// The status item as a tray icon, with its menu: our own StatusNotifierItem where the desktop
// hosts those (the panel draws the icon from the theme and the menu itself, the same on both
// clicks), else an XEmbed tray icon whose plain click opens the same menu as its context click.
// The icon exists while the desktop has a tray: made when one appears, gone when it goes.
class QtStatusItem final : public StatusItem {
public:
    explicit QtStatusItem(std::shared_ptr<TrayPresence> presence);
    ~QtStatusItem() override;

    bool setSymbolImage(const std::string& symbolName, const std::string& accessibilityDescription) override;
    Menu& menu() override { return menu_; }

    // The XEmbed tray icon; null while there is none.
    QSystemTrayIcon* trayIcon() { return trayIcon_.get(); }
    // The StatusNotifierItem; null while there is none.
    StatusNotifierItem* statusNotifierItem() { return statusNotifierItem_.get(); }
    QMenu& qmenu() { return menu_.menu(); }
    // The colour the symbol is drawn in now.
    const QColor& symbolColor() const { return symbolColor_; }

private:
    class PaletteWatcher;

    void trayChanged();
    void dropTrayIcon();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void popUpMenu(const QPoint& at);
    void updateIcon();

    std::shared_ptr<TrayPresence> presence_;
    QtMenu menu_;
    std::unique_ptr<StatusNotifierItem> statusNotifierItem_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<PaletteWatcher> paletteWatcher_;
    std::unique_ptr<QObject> context_;
    std::string symbolName_ = "waveform.circle";
    QString toolTip_ = QStringLiteral("Corvena Connect");
    QColor symbolColor_;
    std::optional<QColor> symbolOutline_;
    bool iconSet_ = false;
    bool resampled_ = false; // the panel looked at again once the icon sits in it
    bool askingHost_ = false; // the bus asked for a host before an XEmbed icon is made
    bool hostJustAsked_ = false; // and it answered: none
    int listener_ = 0;
};

class QtStatusBar final : public StatusBar {
public:
    QtStatusBar();
    ~QtStatusBar() override;

    bool isAvailable() const override;
    std::unique_ptr<StatusItem> makeStatusItem() override;
    // Told after the items have followed the change (they listen from their making).
    void setAvailabilityHandler(Job handler) override;

private:
    std::shared_ptr<TrayPresence> presence_;
    Job availabilityChanged_;
    int listener_ = 0;
};

// Where the menu opens for a host that asked for it at `given`: there, unless the point is on
// no screen, is the origin, or lies far from the pointer (`pointer`, when the display tells it)
// — MATE's panel sends points relative to itself — then at the pointer, on the icon just
// clicked.
QPoint trayMenuPosition(const QPoint& given, const std::optional<QPoint>& pointer, const QList<QRect>& screens);

// The symbol as the tray shows it, drawn in `color` at the sizes panels ask for, over a contour
// in `outline` when given. Null when the symbol is unknown.
QIcon trayIcon(const std::string& symbolName, const QColor& color, const std::optional<QColor>& outline = {});

} // namespace cc::platform::linux_backend
