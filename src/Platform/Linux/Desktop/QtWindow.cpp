#include "Platform/Linux/Desktop/QtWindow.h"

#include "Platform/Linux/Desktop/QtViewRenderer.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

namespace cc::platform::linux_backend {

// The top-level widget: hides on Escape, presses the focused control on Return and draws
// the content again when the palette changes.
class QtWindow::Frame final : public QWidget {
public:
    explicit Frame(QtWindow& owner)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
        , owner_(owner)
    {
    }

    // Whether the window system has taken the native window away (a window manager that
    // destroys the window instead of asking it to close). Qt still counts the frame as shown.
    bool nativeWindowGone() const { return nativeWindowGone_; }
    void noticeNativeWindowGone() { nativeWindowGone_ = true; }

    // Lets go of the native window that is gone, so that the next show makes a new one (the
    // X server answers the unmap and destroy of the old one with an error Qt only notes).
    void forgetNativeWindow()
    {
        hide();
        destroy();
        nativeWindowGone_ = false;
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        tabbed_ = false;
        QWidget::showEvent(event);
    }

    // Opening the window gives the first control the focus without showing it (styles draw
    // the focus once the keyboard moved it). The first Tab therefore shows the focus on the top
    // control (Shift+Tab: the bottom one) instead of moving past an unseen one.
    bool focusNextPrevChild(bool next) override
    {
        // (Also called when a focused control goes away, while the content is replaced: then
        // there is no content to take the focus, and this is not the first press yet.)
        if (!tabbed_ && !testAttribute(Qt::WA_KeyboardFocusChange)) {
            if (QWidget* end = endOfTabChain(next)) {
                tabbed_ = true;
                setAttribute(Qt::WA_KeyboardFocusChange); // drawn, though it may already be there
                end->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                end->update();
                return true;
            }
        }
        return QWidget::focusNextPrevChild(next);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            hide();
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            // Buttons answer Return themselves; a switch does not, so it is pressed here.
            if (auto* control = qobject_cast<QAbstractButton*>(focusWidget())) {
                control->click();
                return;
            }
        }
        QWidget::keyPressEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !redrawing_) {
            redrawing_ = true;
            owner_.redraw();
            redrawing_ = false;
        }
    }

private:
    // The first (or last) control of the content the Tab key reaches, in reading order.
    QWidget* endOfTabChain(bool first) const
    {
        QWidget* content = owner_.contentWidget();
        if (content == nullptr) {
            return nullptr;
        }
        QWidget* found = nullptr;
        for (QWidget* widget : content->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isVisibleTo(this) && widget->isEnabled()) {
                found = widget;
                if (first) {
                    break;
                }
            }
        }
        return found;
    }

    QtWindow& owner_;
    bool redrawing_ = false;
    bool nativeWindowGone_ = false;
    bool tabbed_ = false;
};

// Notices, on X11, the destruction of a frame's native window by another client.
class QtWindow::DestroyWatch final : public QAbstractNativeEventFilter {
public:
    explicit DestroyWatch(Frame& frame) : frame_(frame)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DestroyWatch() override
    {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }
    DestroyWatch(const DestroyWatch&) = delete;
    DestroyWatch& operator=(const DestroyWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !frame_.testAttribute(Qt::WA_WState_Created)) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
            const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (destroyed->window == frame_.internalWinId()) {
                frame_.noticeNativeWindowGone();
            }
        }
        return false;
    }

private:
    Frame& frame_;
};

namespace {

constexpr const char* windowMark = "corvenaWindow";

// Screen readers see the frame as what it is, a window (a plain widget reads as a filler).
QAccessibleInterface* frameAccessible(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && widget->isWindow() && widget->property(windowMark).toBool()) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}

} // namespace

QtWindow::QtWindow(const std::string& title)
    : frame_(std::make_unique<Frame>(*this)), destroyWatch_(std::make_unique<DestroyWatch>(*frame_))
{
    static const bool factoryInstalled = (QAccessible::installFactory(frameAccessible), true);
    static_cast<void>(factoryInstalled);
    frame_->setProperty(windowMark, true);
    frame_->setWindowTitle(QString::fromStdString(title));
    frame_->setAccessibleName(frame_->windowTitle());
    auto* layout = new QVBoxLayout(frame_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(frame_.get());
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scrollArea_);
}

QtWindow::~QtWindow() = default;

QWidget& QtWindow::widget()
{
    return *frame_;
}

QWidget* QtWindow::contentWidget() const
{
    return scrollArea_->widget();
}

void QtWindow::setContent(ViewNode root)
{
    content_ = std::move(root);
    hasContent_ = true;
    redraw();
}

void QtWindow::redraw()
{
    if (!hasContent_) {
        return;
    }
    const QWidget* focused = frame_->focusWidget();
    const QString focusedName = focused != nullptr ? focused->objectName() : QString();
    const int scrolled = scrollArea_->verticalScrollBar()->value();

    auto content = renderView(content_, frame_->palette());
    // The old content may be running the action that led here (a button's click): it goes
    // once control is back in the event loop.
    if (QWidget* old = scrollArea_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scrollArea_->setWidget(content.release());
    fitToContent();
    // Tab follows the content top to bottom (reading order): a window whose content was
    // replaced would otherwise have the new controls wherever the old ones left off.
    QWidget* previous = nullptr;
    for (QWidget* control : scrollArea_->widget()->findChildren<QWidget*>()) {
        if ((control->focusPolicy() & Qt::TabFocus) != 0) {
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, control);
            }
            previous = control;
        }
    }

    if (!focusedName.isEmpty()) {
        if (auto* control = scrollArea_->widget()->findChild<QWidget*>(focusedName)) {
            control->setFocus(Qt::OtherFocusReason);
        }
    }
    scrollArea_->verticalScrollBar()->setValue(scrolled);
    QPointer<QScrollArea> area = scrollArea_;
    QTimer::singleShot(0, scrollArea_, [area, scrolled] {
        if (area) {
            area->verticalScrollBar()->setValue(scrolled);
        }
    });
}

void QtWindow::fitToContent()
{
    QWidget* content = scrollArea_->widget();
    const int width = content_.fixedWidth > 0 ? qRound(content_.fixedWidth) : content->sizeHint().width();
    if (content->layout() != nullptr) {
        content->layout()->activate();
    }
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    QScreen* screen = frame_->screen() != nullptr ? frame_->screen() : QGuiApplication::primaryScreen();
    // Room for the title bar and the panels: the available area less a margin.
    const int room = screen != nullptr ? screen->availableGeometry().height() - 64 : height;
    frame_->setFixedSize(width, std::max(1, std::min(height, room)));
}

void QtWindow::center()
{
    QScreen* screen = frame_->screen() != nullptr ? frame_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    frame_->move(available.center() - QPoint(frame_->width() / 2, frame_->height() / 2));
}

void QtWindow::makeKeyAndOrderFront()
{
    if (frame_->nativeWindowGone()) {
        frame_->forgetNativeWindow();
        fitToContent();
    }
    frame_->setWindowState(frame_->windowState() & ~Qt::WindowMinimized);
    frame_->show();
    frame_->raise();
    frame_->activateWindow();
}

void QtWindow::orderOut()
{
    frame_->hide();
}

bool QtWindow::isVisible() const
{
    return frame_->isVisible() && !frame_->nativeWindowGone();
}

std::unique_ptr<Window> QtWindowFactory::makeWindow(const std::string& title)
{
    return std::make_unique<QtWindow>(title);
}

} // namespace cc::platform::linux_backend
