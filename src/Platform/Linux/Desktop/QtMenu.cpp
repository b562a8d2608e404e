#include "Platform/Linux/Desktop/QtMenu.h"

#include "Platform/Linux/Desktop/KeyEquivalent.h"
#include "Platform/Linux/Desktop/ViewColors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QWidgetAction>

namespace cc::platform::linux_backend {

QColor titleColor(TitleColor color)
{
    const QPalette palette = QGuiApplication::palette();
    switch (color) {
    case TitleColor::systemGreen:
        return systemGreen(palette);
    case TitleColor::secondaryLabel:
        return secondaryText(palette);
    case TitleColor::menu:
        break;
    }
    return palette.color(QPalette::WindowText);
}

namespace {

// A run's text for a rich-text label, in its colour (the menu's own colour for `menu`).
QString coloredRun(const ColoredRun& run)
{
    const QString text = QString::fromStdString(run.text).toHtmlEscaped();
    if (run.color == TitleColor::menu) {
        return text;
    }
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(titleColor(run.color).name(), text);
}

} // namespace

QtMenuItem::QtMenuItem(QAction* action, std::function<void()> changed) : action_(action), changed_(std::move(changed))
{
    if (auto* row = qobject_cast<QWidgetAction*>(action)) {
        label_ = qobject_cast<QLabel*>(row->defaultWidget());
    }
}

void QtMenuItem::setTitle(const std::string& title)
{
    // The same title again draws nothing and tells no one.
    if (runs_.empty() && action_->text() == QString::fromStdString(title)) {
        return;
    }
    runs_.clear();
    action_->setText(QString::fromStdString(title));
    drawLabel();
}

void QtMenuItem::setAttributedTitle(const std::vector<ColoredRun>& runs)
{
    if (!runs_.empty() && runs == runs_) {
        return;
    }
    QString text;
    for (const auto& run : runs) {
        text += QString::fromStdString(run.text);
    }
    runs_ = runs;
    // The plain text is what a StatusNotifierItem host (which draws rows in one colour) and
    // a screen reader get; the menu drawn here shows the runs in their colours.
    action_->setText(text);
    drawLabel();
}

void QtMenuItem::setEnabled(bool enabled)
{
    // Disabled, so that no click (here or in a StatusNotifierItem host) does anything.
    if (action_->isEnabled() == enabled) {
        return;
    }
    action_->setEnabled(enabled);
    drawLabel();
}

void QtMenuItem::setHidden(bool hidden)
{
    action_->setVisible(!hidden);
}

void QtMenuItem::drawLabel()
{
    if (label_ == nullptr) {
        if (changed_) {
            changed_();
        }
        return;
    }
    // A row that shows a state, not an action: it answers no click, and when its runs carry
    // their own colours it is not drawn greyed out (the rest in the menu's own colour); a plain
    // one keeps the look of a disabled row.
    QPalette palette = QGuiApplication::palette();
    if (!runs_.empty()) {
        QString html;
        for (const auto& run : runs_) {
            html += coloredRun(run);
        }
        label_->setTextFormat(Qt::RichText);
        label_->setText(html);
        const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, text);
        palette.setColor(QPalette::Disabled, QPalette::Text, text);
    } else {
        label_->setTextFormat(Qt::PlainText);
        label_->setText(action_->text());
    }
    label_->setPalette(palette);
    label_->setAccessibleName(action_->text());
    if (changed_) {
        changed_();
    }
}

// The rows' keys (Ctrl+, and Ctrl+Q) press them while the menu is open, whether it shows them
// or not: an open menu holds the keyboard, and Qt runs a row's shortcut only from its window.
class QtMenu::ShortcutKeys final : public QObject {
public:
    explicit ShortcutKeys(QMenu& menu) : menu_(menu) { menu_.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &menu_ || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (QAction* row : menu_.actions()) {
            if (!row->shortcut().isEmpty() && row->shortcut().matches(pressed) == QKeySequence::ExactMatch
                && row->isEnabled() && row->isVisible()) {
                menu_.hide();
                row->trigger();
                return true;
            }
        }
        return false;
    }

private:
    QMenu& menu_;
};

QtMenu::QtMenu() : shortcutKeys_(std::make_unique<ShortcutKeys>(menu_))
{
    menu_.setTitle(QStringLiteral("Corvena Connect"));
}

QtMenu::~QtMenu() = default;

MenuItem& QtMenu::addItem(const std::string& title, const std::string& keyEquivalent, Job action)
{
    QAction* row = nullptr;
    if (!action && keyEquivalent.empty()) {
        // A row that only shows something (the session, the last file added): a label that
        // lets clicks through, in the menu's own margins.
        auto* shown = new QWidgetAction(&menu_);
        shown->setText(QString::fromStdString(title));
        auto* label = new QLabel(QString::fromStdString(title));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        const int margin = menu_.style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu_)
            + menu_.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu_);
        // Its text where the other rows' texts start, past the column their icons would take.
        label->setContentsMargins(margin + 26, 4, margin + 8, 4);
        shown->setDefaultWidget(label);
        menu_.addAction(shown);
        row = shown;
    } else {
        row = menu_.addAction(QString::fromStdString(title));
    }
    const QKeySequence shortcut = keySequenceForKeyEquivalent(keyEquivalent);
    if (!shortcut.isEmpty()) {
        row->setShortcut(shortcut);
        row->setShortcutVisibleInContextMenu(true);
    }
    if (action) {
        QObject::connect(row, &QAction::triggered, &menu_, [action = std::move(action)] { action(); });
    }
    items_.push_back(std::make_unique<QtMenuItem>(row, [this] {
        if (changeHandler_) {
            changeHandler_();
        }
    }));
    return *items_.back();
}

void QtMenu::addSeparator()
{
    menu_.addSeparator();
}

void QtMenu::setShortcutsShown(bool shown)
{
    for (QAction* row : menu_.actions()) {
        if (!row->shortcut().isEmpty()) {
            row->setShortcutVisibleInContextMenu(shown);
        }
    }
}

void QtMenu::setWillOpenHandler(Job handler)
{
    if (!willOpen_) {
        QObject::connect(&menu_, &QMenu::aboutToShow, &menu_, [this] { willOpen(); });
    }
    willOpen_ = std::move(handler);
}

void QtMenu::willOpen()
{
    if (willOpen_) {
        willOpen_();
    }
}

const QtMenuItem* QtMenu::item(const QAction* action) const
{
    for (const auto& item : items_) {
        if (&item->action() == action) {
            return item.get();
        }
    }
    return nullptr;
}

} // namespace cc::platform::linux_backend
