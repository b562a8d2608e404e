#include "Platform/Linux/Desktop/QtWindow.h"

#include "Platform/Linux/Desktop/QtViewRenderer.h"

#include <QAbstractButton>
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

protected:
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
    QtWindow& owner_;
    bool redrawing_ = false;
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

QtWindow::QtWindow(const std::string& title) : frame_(std::make_unique<Frame>(*this))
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
    return frame_->isVisible();
}

std::unique_ptr<Window> QtWindowFactory::makeWindow(const std::string& title)
{
    return std::make_unique<QtWindow>(title);
}

} // namespace cc::platform::linux_backend
