#include "Platform/Linux/Desktop/QtStatusBar.h"

#include "Platform/Linux/Desktop/KeyEquivalent.h"
#include "Platform/Linux/Desktop/SymbolImages.h"
#include "Platform/Linux/Desktop/ViewColors.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace cc::platform::linux_backend {

namespace {

QColor titleColor(TitleColor color)
{
    const QPalette palette = QGuiApplication::palette();
    switch (color) {
    case TitleColor::systemGreen: return systemGreen(palette);
    case TitleColor::secondaryLabel: return secondaryText(palette);
    case TitleColor::menu: break;
    }
    return palette.color(QPalette::WindowText);
}

// A dot in the run's colour: a ring for "○", a filled disc otherwise.
QIcon dotIcon(const ColoredRun& run)
{
    QIcon icon;
    for (const int size : {16, 22, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = titleColor(run.color);
        const qreal inset = size * 0.25;
        const QRectF disc = QRectF(0, 0, size, size).adjusted(inset, inset, -inset, -inset);
        if (QString::fromStdString(run.text).trimmed() == QStringLiteral("\u25CB")) {
            painter.setPen(QPen(color, size / 10.0));
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
        }
        painter.drawEllipse(disc);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void QtMenuItem::setTitle(const std::string& title)
{
    action_->setText(QString::fromStdString(title));
    action_->setIcon({});
}

void QtMenuItem::setAttributedTitle(const std::vector<ColoredRun>& runs)
{
    QString text;
    for (const auto& run : runs) {
        text += QString::fromStdString(run.text);
    }
    action_->setText(text);
    // Menus draw their rows in one colour (and a StatusNotifierItem host draws them itself),
    // so the colour goes into the row's icon.
    if (!runs.empty() && runs.front().color != TitleColor::menu) {
        action_->setIcon(dotIcon(runs.front()));
    } else {
        action_->setIcon({});
    }
}

void QtMenuItem::setEnabled(bool enabled)
{
    action_->setEnabled(enabled);
}

void QtMenuItem::setHidden(bool hidden)
{
    action_->setVisible(!hidden);
}

QtMenu::QtMenu()
{
    menu_.setTitle(QStringLiteral("Corvena Connect"));
}

MenuItem& QtMenu::addItem(const std::string& title, const std::string& keyEquivalent, Job action)
{
    QAction* row = menu_.addAction(QString::fromStdString(title));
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

QIcon trayIcon(const std::string& symbolName)
{
    const QIcon symbol = symbolIcon(symbolName);
    if (symbol.isNull()) {
        return {};
    }
    const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        const QPixmap pixmap = symbol.pixmap(QSize(size, size));
        if (!pixmap.isNull()) {
            icon.addPixmap(tinted(pixmap, color));
        }
    }
    return icon;
}

// Draws the symbol again when the desktop switches between light and dark.
class QtStatusItem::PaletteWatcher final : public QObject {
public:
    explicit PaletteWatcher(QtStatusItem& item) : item_(item) { QCoreApplication::instance()->installEventFilter(this); }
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
            item_.paletteChanged();
        }
        return false;
    }

private:
    QtStatusItem& item_;
};

QtStatusItem::QtStatusItem()
    : trayIcon_(std::make_unique<QSystemTrayIcon>()), paletteWatcher_(std::make_unique<PaletteWatcher>(*this))
{
    trayIcon_->setContextMenu(&menu_.menu());
    trayIcon_->setToolTip(QStringLiteral("Corvena Connect"));
    QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, trayIcon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    // Visible from the start: an item whose symbol cannot be made still shows the app's glyph.
    trayIcon_->setIcon(linux_backend::trayIcon(symbolName_));
    trayIcon_->show();
}

QtStatusItem::~QtStatusItem()
{
    trayIcon_->hide();
    trayIcon_->setContextMenu(nullptr);
}

bool QtStatusItem::setSymbolImage(const std::string& symbolName, const std::string& accessibilityDescription)
{
    const QIcon icon = linux_backend::trayIcon(symbolName);
    // The tray names the item by its tool tip (XEmbed) or title (StatusNotifierItem, which Qt
    // takes from the application's name); screen readers read either.
    trayIcon_->setToolTip(QString::fromStdString(accessibilityDescription));
    if (icon.isNull()) {
        return false;
    }
    symbolName_ = symbolName;
    trayIcon_->setIcon(icon);
    return true;
}

void QtStatusItem::paletteChanged()
{
    const QIcon icon = linux_backend::trayIcon(symbolName_);
    if (!icon.isNull()) {
        trayIcon_->setIcon(icon);
    }
}

void QtStatusItem::activated(QSystemTrayIcon::ActivationReason reason)
{
    // A status item's menu opens on a plain click as well; Qt opens it by itself only on the
    // context click.
    if (reason != QSystemTrayIcon::Trigger) {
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

bool QtStatusBar::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<StatusItem> QtStatusBar::makeStatusItem()
{
    return std::make_unique<QtStatusItem>();
}

} // namespace cc::platform::linux_backend
