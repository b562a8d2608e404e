#include "Platform/Linux/Desktop/QtStatusBar.h"

#include "Platform/Linux/Desktop/SymbolImages.h"
#include "Platform/Linux/Desktop/ViewColors.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cc::platform::linux_backend {

namespace {

// The symbol drawn over a contour of itself in `outline`, a pixel wide at the panels' usual
// 22 pixels and as much wider at larger sizes (a host may scale a large picture down).
QPixmap outlined(const QPixmap& symbol, const QColor& outline)
{
    const int width = std::max(1, static_cast<int>(std::lround(symbol.width() / 22.0)));
    QImage contour = symbol.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&contour);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(contour.rect(), outline);
    }
    QImage image(contour.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        for (int dy = -width; dy <= width; ++dy) {
            for (int dx = -width; dx <= width; ++dx) {
                if (dx * dx + dy * dy <= width * width + 1) {
                    painter.drawImage(QPoint(dx, dy), contour);
                }
            }
        }
        painter.drawPixmap(0, 0, symbol);
    }
    return QPixmap::fromImage(image);
}

} // namespace

QIcon trayIcon(const std::string& symbolName, const QColor& color, const std::optional<QColor>& outline)
{
    const QIcon symbol = symbolIcon(symbolName);
    if (symbol.isNull()) {
        return {};
    }
    // Drawn at each size in device pixels: on a screen scaled by a fraction, pixels drawn at the
    // screen's scale would be scaled back for every tray, and come out blurred.
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 96, 128}) {
        const QPixmap pixmap = symbol.pixmap(QSize(size, size), 1.0);
        if (!pixmap.isNull()) {
            icon.addPixmap(outline ? outlined(tinted(pixmap, color), *outline) : tinted(pixmap, color));
        }
    }
    return icon;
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
    dropTrayIcon();
}

void QtStatusItem::dropTrayIcon()
{
    if (trayIcon_) {
        trayIcon_->hide();
        trayIcon_->setContextMenu(nullptr);
        trayIcon_.reset();
    }
}

void QtStatusItem::trayChanged()
{
    if (presence_->hasStatusNotifierHost()) {
        if (statusNotifierItem_) {
            statusNotifierItem_->registerWithWatcher(); // perhaps a new watcher
            updateIcon(); // perhaps a new panel
            return;
        }
        auto item = std::make_unique<StatusNotifierItem>(menu_, [this](QPoint at) { popUpMenu(at); });
        if (item->isExported()) {
            dropTrayIcon();
            statusNotifierItem_ = std::move(item);
            statusNotifierItem_->setTitle(toolTip_);
            iconSet_ = false;
            resampled_ = false;
            updateIcon();
            return;
        }
        // The bus would not take our item: Qt's own tray icon, below.
    } else {
        statusNotifierItem_.reset();
    }
    if (!presence_->hasTray()) {
        dropTrayIcon();
        return;
    }
    if (!trayIcon_) {
        // Qt picks its tray protocol once, when it makes its first icon, by asking the bus: asked
        // here first, a host that came a moment ago gets our own item instead (the listeners,
        // this one among them, are told before the answer comes back here). The bus is never
        // waited for: the icon is made when it has answered, or a second went by without.
        if (!presence_->statusNotifierHostKnown()) {
            return; // its first answer is on its way, and calls again
        }
        if (!hostJustAsked_) {
            if (!askingHost_) {
                askingHost_ = true;
                presence_->checkStatusNotifierHost([this, alive = QPointer<QObject>(context_.get())] {
                    if (!alive) {
                        return;
                    }
                    askingHost_ = false;
                    hostJustAsked_ = true;
                    trayChanged();
                    hostJustAsked_ = false;
                });
            }
            return;
        }
        trayIcon_ = std::make_unique<QSystemTrayIcon>();
        trayIcon_->setContextMenu(&menu_.menu());
        trayIcon_->setToolTip(toolTip_);
        QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated, trayIcon_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
        iconSet_ = false;
        resampled_ = false;
        updateIcon();
        trayIcon_->show();
        return;
    }
    updateIcon(); // a new manager, new colours
}

bool QtStatusItem::setSymbolImage(const std::string& symbolName, const std::string& accessibilityDescription)
{
    // The tray names the item by its tool tip (XEmbed) or title (StatusNotifierItem); screen
    // readers read either.
    toolTip_ = QString::fromStdString(accessibilityDescription);
    if (trayIcon_) {
        trayIcon_->setToolTip(toolTip_);
    }
    if (statusNotifierItem_) {
        statusNotifierItem_->setTitle(toolTip_);
    }
    if (linux_backend::trayIcon(symbolName, Qt::black).isNull()) {
        return false;
    }
    symbolName_ = symbolName;
    iconSet_ = false;
    updateIcon();
    return true;
}

void QtStatusItem::updateIcon()
{
    if (!trayIcon_ && !statusNotifierItem_) {
        return;
    }
    const QColor paletteText = QGuiApplication::palette().color(QPalette::WindowText);
    // An XEmbed tray shows our pixels on its panel: the tray's colour, or one that stands out
    // from the panel behind the icon (the panel as a whole until the icon has its place). A
    // StatusNotifierItem host draws the theme's icon by name where it has one and recolours it,
    // and our pixels otherwise: those too in a colour that stands out from the panel.
    const bool byName = statusNotifierItem_ != nullptr;
    QRect behind = byName ? QRect() : trayIcon_->geometry();
    if (behind.topLeft() == QPoint(0, 0)) {
        behind = QRect(); // not placed in the tray yet
    } else if (behind.isValid()) {
        behind = behind.adjusted(-4, -4, 4, 4);
    }
    const std::optional<QColor> trayForeground = byName ? std::nullopt : presence_->trayForeground();
    const std::optional<double> panel = presence_->panelLuminance(behind);
    QColor color = trayIconColor(trayForeground, panel, paletteText);
    // Where neither the tray's colour nor the panel can be seen (a Wayland compositor shows no
    // client what others drew), the symbol is near white over a near-black contour: as panels
    // draw their symbols on a dark panel, and outlined in dark on a light one.
    std::optional<QColor> outline;
    if (!(trayForeground && trayForeground->isValid()) && !panel) {
        color = QColor(0xf2, 0xf2, 0xf2);
        outline = QColor(0x1e, 0x1e, 0x1e);
    }
    if (color != symbolColor_ || outline != symbolOutline_ || !iconSet_) {
        symbolColor_ = color;
        symbolOutline_ = outline;
        const QIcon icon = linux_backend::trayIcon(symbolName_, color, outline);
        if (!icon.isNull()) {
            iconSet_ = true;
            if (byName) {
                const SymbolSource* source = symbolSource(symbolName_);
                QString name = source != nullptr ? QString::fromLatin1(source->themeName) : QString();
                if (name.isEmpty() || !QIcon::hasThemeIcon(name)
                    || !hostRecoloursSymbolicNames(std::getenv("XDG_CURRENT_DESKTOP"))) {
                    name.clear();
                }
                statusNotifierItem_->setIcon(name, icon);
            } else {
                trayIcon_->setIcon(icon);
            }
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
    const QRect icon = trayIcon_->geometry();
    popUpMenu(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
}

void QtStatusItem::popUpMenu(const QPoint& at)
{
    QMenu& menu = menu_.menu();
    if (menu.isVisible()) {
        menu.hide();
        return;
    }
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens << screen->geometry();
    }
    // Drawn for a StatusNotifierItem host that clicked the item, the menu looks like the one the
    // host draws from the exported rows on its other click: without the rows' keys, which those
    // hosts do not show (the keys still work while the menu is open).
    menu_.setShortcutsShown(statusNotifierItem_ == nullptr);
    // Only an X server tells where the pointer is; under Wayland the compositor places the menu.
    const bool pointerKnown = QGuiApplication::platformName() == QLatin1String("xcb");
    menu.popup(trayMenuPosition(at, pointerKnown ? std::optional<QPoint>(QCursor::pos()) : std::nullopt, screens));
}

QPoint trayMenuPosition(const QPoint& given, const std::optional<QPoint>& pointer, const QList<QRect>& screens)
{
    // A click's point and the pointer are a panel's icon apart at most.
    constexpr int nearPointer = 64;
    if (!pointer) {
        return given;
    }
    const bool onScreen =
        std::any_of(screens.begin(), screens.end(), [&](const QRect& r) { return r.contains(given); });
    const QPoint apart = given - *pointer;
    if (!onScreen || given.isNull() || std::abs(apart.x()) > nearPointer || std::abs(apart.y()) > nearPointer) {
        return *pointer;
    }
    return given;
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
