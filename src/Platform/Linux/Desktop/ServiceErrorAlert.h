#pragma once

#include <QMessageBox>
#include <QPointer>

#include <memory>
#include <string>

namespace cc::platform::linux_backend {

// The error a service reported to a file manager's helper, shown to the user too: the file
// managers show nothing of what the helper prints. A window titled "Corvena Connect" with the
// message as its text and an OK button; it opens without taking the focus from what the user
// is typing into, and does not block (the helper has its answer already). A second error while
// one shows replaces its text.
class ServiceErrorAlert {
public:
    ServiceErrorAlert() = default;
    ~ServiceErrorAlert();
    ServiceErrorAlert(const ServiceErrorAlert&) = delete;
    ServiceErrorAlert& operator=(const ServiceErrorAlert&) = delete;

    void show(const std::string& message);
    // The window while it shows, else null.
    QMessageBox* window() const { return alert_.data(); }

private:
    QPointer<QMessageBox> alert_;
};

// Counts the dialogs that show while it lives: a service that showed its own alert for the
// error it reports needs no second one.
class DialogsShownWatch {
public:
    DialogsShownWatch();
    ~DialogsShownWatch();
    DialogsShownWatch(const DialogsShownWatch&) = delete;
    DialogsShownWatch& operator=(const DialogsShownWatch&) = delete;

    bool anyShown() const;

private:
    class Filter;
    std::unique_ptr<Filter> filter_;
};

} // namespace cc::platform::linux_backend
