#pragma once

#include "Platform/Linux/Desktop/TrayPresence.h"
#include "Platform/StatusItem.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {

// One row of the tray menu: a QAction. A row that only shows something (no action, no key)
// is a label: its attributed title is drawn run by run in the runs' colours, it answers no
// click and is not drawn greyed out; its plain text is what StatusNotifierItem hosts show.
class QtMenuItem final : public MenuItem {
public:
    explicit QtMenuItem(QAction* action);

    void setTitle(const std::string& title) override;
    void setAttributedTitle(const std::vector<ColoredRun>& runs) override;
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;

    QAction& action() const { return *action_; }
    // The label a showing row is drawn with; null for an action row.
    QLabel* label() const { return label_; }

private:
    void drawLabel();

    QAction* action_; // owned by the menu
    QLabel* label_ = nullptr; // owned by the action
    std::vector<ColoredRun> runs_;
};

class QtMenu final : public Menu {
public:
    QtMenu();
    ~QtMenu() override;
    MenuItem& addItem(const std::string& title, const std::string& keyEquivalent, Job action) override;
    void addSeparator() override;
    void setWillOpenHandler(Job handler) override;

    QMenu& menu() { return menu_; }

private:
    class ShortcutKeys;

    QMenu menu_;
    std::vector<std::unique_ptr<QtMenuItem>> items_;
    std::unique_ptr<ShortcutKeys> shortcutKeys_;
};

// The status item as a tray icon (StatusNotifierItem where the desktop hosts those, else an
// XEmbed tray icon), with its menu. A left click opens the same menu as a right click. The
// icon exists while the desktop has a tray: made when one appears, gone when it goes.
class QtStatusItem final : public StatusItem {
public:
    explicit QtStatusItem(std::shared_ptr<TrayPresence> presence);
    ~QtStatusItem() override;

    bool setSymbolImage(const std::string& symbolName, const std::string& accessibilityDescription) override;
    Menu& menu() override { return menu_; }

    // Null while there is no tray.
    QSystemTrayIcon* trayIcon() { return trayIcon_.get(); }
    QMenu& qmenu() { return menu_.menu(); }
    // The colour the symbol is drawn in now.
    const QColor& symbolColor() const { return symbolColor_; }

private:
    void trayChanged();
    class PaletteWatcher;

    void activated(QSystemTrayIcon::ActivationReason reason);
    void updateIcon();

    std::shared_ptr<TrayPresence> presence_;
    QtMenu menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<PaletteWatcher> paletteWatcher_;
    std::unique_ptr<QObject> context_;
    std::string symbolName_ = "waveform.circle";
    QString toolTip_ = QStringLiteral("Corvena Connect");
    QColor symbolColor_;
    bool resampled_ = false; // the panel looked at again once the icon sits in it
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

// The symbol as the tray shows it, drawn in `color` at the sizes panels ask for, and named
// `themeName` (empty: unnamed) so that a StatusNotifierItem host can draw the theme's icon in
// its own colours instead. Null when the symbol is unknown.
QIcon trayIcon(const std::string& symbolName, const QColor& color, const QString& themeName = {});

} // namespace cc::platform::linux_backend
