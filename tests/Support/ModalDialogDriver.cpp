#include "Support/ModalDialogDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

namespace cc::testsupport {

ModalDialogDriver::ModalDialogDriver(Action action, std::chrono::milliseconds timeout)
{
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (acted_ || modal == nullptr || !modal->isVisible()) {
            return;
        }
        // Stop before acting: the action may run a nested loop of its own.
        poll_.stop();
        acted_ = action(modal);
        if (!acted_) {
            poll_.start();
        }
    });
    poll_.start();
    guard_.setSingleShot(true);
    QObject::connect(&guard_, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << "the dialog \"" << dialog->windowTitle().toStdString() << "\" was still open";
            dialog->done(0);
        }
    });
    guard_.start(static_cast<int>(timeout.count()));
}

} // namespace cc::testsupport
