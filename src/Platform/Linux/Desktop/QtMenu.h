#pragma once

#include "Platform/StatusItem.h"

#include <QAction>
#include <QColor>
#include <QLabel>
#include <QMenu>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {

// One row of the tray menu: a QAction. A row that only shows something (no action, no key)
// is a label: its attributed title is drawn run by run in the runs' colours, it answers no
// click and is not drawn greyed out; its plain text is what StatusNotifierItem hosts show.
class QtMenuItem final : public MenuItem {
public:
    // `changed` is told of every change of what the row shows.
    QtMenuItem(QAction* action, std::function<void()> changed);

    void setTitle(const std::string& title) override;
    void setAttributedTitle(const std::vector<ColoredRun>& runs) override;
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;

    QAction& action() const { return *action_; }
    // The label a showing row is drawn with; null for an action row.
    QLabel* label() const { return label_; }
    // The runs of the attributed title; empty for a plain one.
    const std::vector<ColoredRun>& runs() const { return runs_; }

private:
    void drawLabel();

    QAction* action_; // owned by the menu
    QLabel* label_ = nullptr; // owned by the action
    std::vector<ColoredRun> runs_;
    std::function<void()> changed_;
};

class QtMenu final : public Menu {
public:
    QtMenu();
    ~QtMenu() override;
    MenuItem& addItem(const std::string& title, const std::string& keyEquivalent, Job action) override;
    void addSeparator() override;
    void setWillOpenHandler(Job handler) override;

    QMenu& menu() { return menu_; }
    // The row made for `action`; null for a separator or an action not made here.
    const QtMenuItem* item(const QAction* action) const;
    // Refreshes the rows as before the menu opens, for a menu drawn elsewhere (by a panel).
    void willOpen();
    // Whether the rows show their keys (Ctrl+Q) beside their titles; they do unless told.
    void setShortcutsShown(bool shown);
    // `handler` is told whenever what a row shows changes (one at a time; empty: none).
    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

private:
    class ShortcutKeys;

    QMenu menu_;
    std::vector<std::unique_ptr<QtMenuItem>> items_;
    std::unique_ptr<ShortcutKeys> shortcutKeys_;
    Job willOpen_;
    std::function<void()> changeHandler_;
};

// The colour a run of an attributed title is drawn in, from the application's palette.
QColor titleColor(TitleColor color);

} // namespace cc::platform::linux_backend
