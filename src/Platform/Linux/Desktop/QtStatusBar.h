#pragma once

#include "Platform/StatusItem.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {

// One row of the tray menu: a QAction. A coloured first run of an attributed title (the
// session line's dot) is drawn as the row's icon, in its colour; the text stays as given.
class QtMenuItem final : public MenuItem {
public:
    explicit QtMenuItem(QAction* action) : action_(action) {}

    void setTitle(const std::string& title) override;
    void setAttributedTitle(const std::vector<ColoredRun>& runs) override;
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;

    QAction& action() const { return *action_; }

private:
    QAction* action_; // owned by the menu
};

class QtMenu final : public Menu {
public:
    QtMenu();
    MenuItem& addItem(const std::string& title, const std::string& keyEquivalent, Job action) override;
    void addSeparator() override;
    void setWillOpenHandler(Job handler) override;

    QMenu& menu() { return menu_; }

private:
    QMenu menu_;
    std::vector<std::unique_ptr<QtMenuItem>> items_;
};

// The status item as a tray icon (StatusNotifierItem where the desktop hosts those, else an
// XEmbed tray icon), with its menu. A left click opens the same menu as a right click.
class QtStatusItem final : public StatusItem {
public:
    QtStatusItem();
    ~QtStatusItem() override;

    bool setSymbolImage(const std::string& symbolName, const std::string& accessibilityDescription) override;
    Menu& menu() override { return menu_; }

    QSystemTrayIcon& trayIcon() { return *trayIcon_; }
    QMenu& qmenu() { return menu_.menu(); }

private:
    class PaletteWatcher;

    void activated(QSystemTrayIcon::ActivationReason reason);
    void paletteChanged();

    QtMenu menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<PaletteWatcher> paletteWatcher_;
    std::string symbolName_ = "waveform.circle";
};

class QtStatusBar final : public StatusBar {
public:
    bool isAvailable() const override;
    std::unique_ptr<StatusItem> makeStatusItem() override;
};

// The symbol as the tray shows it: drawn in the palette's text colour (light on a dark desktop,
// dark on a light one) at the sizes panels ask for. Null when the symbol is unknown.
QIcon trayIcon(const std::string& symbolName);

} // namespace cc::platform::linux_backend
