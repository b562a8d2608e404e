#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace cc::testsupport {

// Answers the next modal dialog: once a `Dialog` is the visible active modal widget, the
// action runs on it (inside the dialog's own loop). A dialog still open after `timeout` is
// ended with result 0 and the test fails, so a dialog that is never answered cannot hang it.
class ModalDialogDriver {
public:
    // Acts and answers true when the widget is the dialog it waits for.
    using Action = std::function<bool(QWidget*)>;

    explicit ModalDialogDriver(Action action, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ModalDialogDriver(const ModalDialogDriver&) = delete;
    ModalDialogDriver& operator=(const ModalDialogDriver&) = delete;

    bool acted() const { return acted_; }

private:
    QTimer poll_;
    QTimer guard_;
    bool acted_ = false;
};

template <typename Dialog>
ModalDialogDriver::Action actOn(std::function<void(Dialog&)> act)
{
    return [act = std::move(act)](QWidget* widget) {
        auto* dialog = qobject_cast<Dialog*>(widget);
        if (dialog == nullptr) {
            return false;
        }
        act(*dialog);
        return true;
    };
}

} // namespace cc::testsupport
