#include "Platform/Linux/Desktop/QtStatusBar.h"

#include "Platform/Linux/Desktop/KeyEquivalent.h"
#include "Platform/Linux/Desktop/SymbolImages.h"
#include "Platform/Linux/Desktop/ViewColors.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTimer>
#include <QWidgetAction>

namespace cc::platform::linux_backend {

namespace {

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

QtMenuItem::QtMenuItem(QAction* action) : action_(action)
{
    if (auto* row = qobject_cast<QWidgetAction*>(action)) {
        label_ = qobject_cast<QLabel*>(row->defaultWidget());
    }
}

void QtMenuItem::setTitle(const std::string& title)
{
    runs_.clear();
    action_->setText(QString::fromStdString(title));
    drawLabel();
}

void QtMenuItem::setAttributedTitle(const std::vector<ColoredRun>& runs)
{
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
}

// The keys the rows show (Ctrl+, and Ctrl+Q) press them while the menu is open, as they read:
// an open menu holds the keyboard, and Qt runs a row's shortcut only from its window.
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
    items_.push_back(std::make_unique<QtMenuItem>(row));
    return *items_.back();
}

void QtMenu::addSeparator()
{
    menu_.addSeparator();
}

void QtMenu::setWillOpenHandler(Job handler)
{
    QObject::connect(&menu_, &QMenu::aboutToShow, &menu_, [handler = std::move(handler)] {
        if (handler) {
            handler();
        }
    });
}

namespace {

// A tinted symbol that carries the icon theme's name for it, so that a StatusNotifierItem host
// finds the theme's own icon (and recolours it to suit its panel) and uses the pixels only
// when its theme has no such icon.
class NamedIconEngine final : public QIconEngine {
public:
    NamedIconEngine(QIcon pixels, QString name) : pixels_(std::move(pixels)), name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        pixels_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixels_.pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixels_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return pixels_.availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new NamedIconEngine(pixels_, name_); }
    QString iconName() override { return name_; }

private:
    QIcon pixels_;
    QString name_;
};

} // namespace

QIcon trayIcon(const std::string& symbolName, const QColor& color, const QString& themeName)
{
    const QIcon symbol = symbolIcon(symbolName);
    if (symbol.isNull()) {
        return {};
    }
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        const QPixmap pixmap = symbol.pixmap(QSize(size, size));
        if (!pixmap.isNull()) {
            icon.addPixmap(tinted(pixmap, color));
        }
    }
    if (themeName.isEmpty() || icon.isNull()) {
        return icon;
    }
    return QIcon(new NamedIconEngine(icon, themeName));
}

// Draws the symbol again when the desktop switches between light and dark.
class QtStatusItem::PaletteWatcher final : public QObject {
public:
    explicit PaletteWatcher(QtStatusItem& item) : item_(item)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaletteWatcher() override
    {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
            item_.updateIcon();
        }
        return false;
    }

private:
    QtStatusItem& item_;
};

namespace {

// Whether this process's tray icons speak StatusNotifierItem: decided once, when the first is
// made, as Qt decides it then (and keeps to it for the life of the process).
bool usesStatusNotifier(const TrayPresence& presence)
{
    static const bool decided = presence.hasStatusNotifierHost();
    return decided;
}

} // namespace

QtStatusItem::QtStatusItem(std::shared_ptr<TrayPresence> presence)
    : presence_(std::move(presence))
    , paletteWatcher_(std::make_unique<PaletteWatcher>(*this))
    , context_(std::make_unique<QObject>())
{
    listener_ = presence_->addListener([this] { trayChanged(); });
    // Visible from the start where there is a tray: an item whose symbol cannot be made still
    // shows the app's glyph.
    trayChanged();
}

QtStatusItem::~QtStatusItem()
{
    presence_->removeListener(listener_);
    if (trayIcon_) {
        trayIcon_->hide();
        trayIcon_->setContextMenu(nullptr);
    }
}

void QtStatusItem::trayChanged()
{
    if (!presence_->hasTray()) {
        if (trayIcon_) {
            trayIcon_->hide();
            trayIcon_->setContextMenu(nullptr);
            trayIcon_.reset();
        }
        return;
    }
    if (!trayIcon_) {
        usesStatusNotifier(*presence_); // before Qt makes its choice, with the same facts
        trayIcon_ = std::make_unique<QSystemTrayIcon>();
        trayIcon_->setContextMenu(&menu_.menu());
        trayIcon_->setToolTip(toolTip_);
        QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, trayIcon_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
        resampled_ = false;
        updateIcon();
        trayIcon_->show();
        return;
    }
    updateIcon(); // a new manager, new colours
}

bool QtStatusItem::setSymbolImage(const std::string& symbolName, const std::string& accessibilityDescription)
{
    // The tray names the item by its tool tip (XEmbed) or title (StatusNotifierItem, which Qt
    // takes from the application's name); screen readers read either.
    toolTip_ = QString::fromStdString(accessibilityDescription);
    if (trayIcon_) {
        trayIcon_->setToolTip(toolTip_);
    }
    if (linux_backend::trayIcon(symbolName, Qt::black).isNull()) {
        return false;
    }
    symbolName_ = symbolName;
    updateIcon();
    return true;
}

void QtStatusItem::updateIcon()
{
    if (!trayIcon_) {
        return;
    }
    const QColor paletteText = QGuiApplication::palette().color(QPalette::WindowText);
    // An XEmbed tray shows our pixels on its panel: the tray's colour, or one that stands out
    // from the panel behind the icon (the panel as a whole until the icon has its place). A
    // StatusNotifierItem host draws the theme's icon by name where it has one, and our pixels
    // otherwise: those too in a colour that stands out from the panel.
    const bool byName = usesStatusNotifier(*presence_);
    QRect behind = byName ? QRect() : trayIcon_->geometry();
    if (behind.topLeft() == QPoint(0, 0)) {
        behind = QRect(); // not placed in the tray yet
    } else if (behind.isValid()) {
        behind = behind.adjusted(-4, -4, 4, 4);
    }
    const QColor color = trayIconColor(byName ? std::nullopt : presence_->trayForeground(),
                                       presence_->panelLuminance(behind), paletteText);
    if (color != symbolColor_ || trayIcon_->icon().isNull()) {
        symbolColor_ = color;
        const SymbolSource* source = symbolSource(symbolName_);
        const QString name = byName && source != nullptr ? QString::fromLatin1(source->themeName) : QString();
        const QIcon icon = linux_backend::trayIcon(symbolName_, color,
                                                   !name.isEmpty() && QIcon::hasThemeIcon(name) ? name : QString());
        if (!icon.isNull()) {
            trayIcon_->setIcon(icon);
        }
    }
    if (!resampled_) {
        // Once: the panel behind the icon, once the tray has placed and drawn it.
        resampled_ = true;
        QTimer::singleShot(1000, context_.get(), [this] { updateIcon(); });
    }
}

void QtStatusItem::activated(QSystemTrayIcon::ActivationReason reason)
{
    // A status item's menu opens on a plain click as well; Qt opens it by itself only on the
    // context click.
    if (reason != QSystemTrayIcon::Trigger || !trayIcon_) {
        return;
    }
    QMenu& menu = menu_.menu();
    if (menu.isVisible()) {
        menu.hide();
        return;
    }
    const QRect icon = trayIcon_->geometry();
    menu.popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
}

QtStatusBar::QtStatusBar() : presence_(std::make_shared<TrayPresence>())
{
}

QtStatusBar::~QtStatusBar()
{
    if (listener_ != 0) {
        presence_->removeListener(listener_);
    }
}

bool QtStatusBar::isAvailable() const
{
    // Asked of the desktop, not of Qt: Qt's answer about StatusNotifierItem hosts is fixed at
    // its first question, and would stay "none" after a panel that starts late.
    return presence_->hasTray();
}

std::unique_ptr<StatusItem> QtStatusBar::makeStatusItem()
{
    return std::make_unique<QtStatusItem>(presence_);
}

void QtStatusBar::setAvailabilityHandler(Job handler)
{
    availabilityChanged_ = std::move(handler);
    if (listener_ == 0) {
        listener_ = presence_->addListener([this] {
            if (availabilityChanged_) {
                availabilityChanged_();
            }
        });
    }
}

} // namespace cc::platform::linux_backend
