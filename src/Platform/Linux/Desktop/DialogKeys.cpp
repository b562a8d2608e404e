#include "Platform/Linux/Desktop/DialogKeys.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace cc::platform::linux_backend {

namespace {

bool isAnswerKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

DialogKeys::DialogKeys(QWidget& dialog, QPushButton* answersReturn) : dialog_(dialog), answersReturn_(answersReturn)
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

bool DialogKeys::filterSpace(QObject* watched) const
{
    // A text field types it; a button presses itself and a list opens only where the user moved
    // the focus to it.
    return answersReturn_ != nullptr && qobject_cast<QLineEdit*>(watched) == nullptr && watched != chosenByKeyboard_;
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn && isInDialog(watched)) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        chosenByKeyboard_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ? watched : nullptr;
        return false;
    }
    if (replaying_ || (type != QEvent::KeyPress && type != QEvent::KeyRelease) || !isInDialog(watched)) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
        return filterSpace(watched);
    }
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
    answer(watched, *key);
    return true;
}

void DialogKeys::answer(QObject* watched, const QKeyEvent& key)
{
    if (isReturn(key.key()) && !answersReturn_.isNull()) {
        answersReturn_->click(); // a disabled button ignores it
        return;
    }
    // The press now, to the widget that has the key: the dialog and its children answer it as
    // they always do (the default button, the escape button, a text field).
    QKeyEvent press(QEvent::KeyPress, key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                    key.nativeModifiers(), key.text());
    replaying_ = true;
    QCoreApplication::sendEvent(watched, &press);
    replaying_ = false;
}

void keepOnTopWithoutTakingFocus(QWidget& dialog)
{
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setAttribute(Qt::WA_ShowWithoutActivating, QApplication::activeWindow() == nullptr);
}

} // namespace cc::platform::linux_backend
