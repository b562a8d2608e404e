#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QKeyEvent;
class QPushButton;
class QWidget;

namespace cc::platform::linux_backend {

// Lets a modal dialog answer Return, Enter and Escape only for a key pressed and released while
// it is open, and acts when the key comes back up.
//
// A dialog that closes on the press leaves the release to whatever is under the key next: the
// next dialog, or (for an automation tool that targets the window it pressed the key in) a
// window that no longer exists, so the tool fails before it releases the key and the display
// server holds the key down, repeating it into every window that gets focus from then on. Acting
// on the release keeps the window alive until the key is up; ignoring repeats and releases whose
// press it never saw keeps a key held or released from elsewhere from answering this dialog.
//
// Given an answering button, Return and Enter press that button whatever has the focus, and
// Space acts only in a text field or on a widget the user moved to with Tab. What a focused widget does with these
// keys depends on the platform theme: under the GTK one a combo box opens its list on Return and
// a push button presses itself, so the dialog could never be answered from a list that has the
// first focus; and a Space meant for another application (the one that had the focus before the
// dialog took it) must not answer it.
class DialogKeys final : public QObject {
public:
    // Watches the keys sent to `dialog` and its children while this object lives; Return and
    // Enter press `answersReturn` when given, else go to the focused widget.
    explicit DialogKeys(QWidget& dialog, QPushButton* answersReturn = nullptr);
    ~DialogKeys() override;
    DialogKeys(const DialogKeys&) = delete;
    DialogKeys& operator=(const DialogKeys&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isInDialog(QObject* object) const;
    bool filterSpace(QObject* watched) const;
    void answer(QObject* watched, const QKeyEvent& key);

    QWidget& dialog_;
    QPointer<QPushButton> answersReturn_;
    QPointer<QObject> chosenByKeyboard_; // the button the user moved the focus to with Tab
    std::vector<int> pressed_; // answer keys whose press this dialog saw, not yet released
    bool replaying_ = false;
};

// Prepares an alert to be shown: it stays above other windows and, unless this application
// already has the focus, shows without taking the focus from the application the user is in.
// An application asked to come to the front activates it when it shows.
void keepOnTopWithoutTakingFocus(QWidget& dialog);

} // namespace cc::platform::linux_backend
