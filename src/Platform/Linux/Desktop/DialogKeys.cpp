#include "Platform/Linux/Desktop/DialogKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace cc::platform::linux_backend {

namespace {

bool isAnswerKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

} // namespace

DialogKeys::DialogKeys(QWidget& dialog) : dialog_(dialog)
{
    // On the application, not the dialog: keys go to the focused child, which may come and go.
    QCoreApplication::instance()->installEventFilter(this);
}

DialogKeys::~DialogKeys()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool DialogKeys::isInDialog(QObject* object) const
{
    if (!object->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(object);
    return widget == &dialog_ || dialog_.isAncestorOf(widget);
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (replaying_ || (type != QEvent::KeyPress && type != QEvent::KeyRelease) || !isInDialog(watched)) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isAnswerKey(key->key())) {
        return false;
    }
    if (key->isAutoRepeat()) {
        return true; // a held key answers nothing
    }
    const auto found = std::find(pressed_.begin(), pressed_.end(), key->key());
    if (type == QEvent::KeyPress) {
        if (found == pressed_.end()) {
            pressed_.push_back(key->key());
        }
        return true;
    }
    if (found == pressed_.end()) {
        return true; // pressed before this dialog was open, or in another window
    }
    pressed_.erase(found);
    // The press now, to the widget that has the key: the dialog and its children answer it as
    // they always do (the default button, the escape button, a text field).
    QKeyEvent press(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                    key->nativeModifiers(), key->text());
    replaying_ = true;
    QCoreApplication::sendEvent(watched, &press);
    replaying_ = false;
    return true;
}

void keepOnTopWithoutTakingFocus(QWidget& dialog)
{
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setAttribute(Qt::WA_ShowWithoutActivating, QApplication::activeWindow() == nullptr);
}

} // namespace cc::platform::linux_backend
