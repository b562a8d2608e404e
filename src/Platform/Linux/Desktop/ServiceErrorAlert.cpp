#include "Platform/Linux/Desktop/ServiceErrorAlert.h"

#include "Platform/Linux/Desktop/AlertLook.h"
#include "Platform/Linux/Desktop/WindowTitle.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>

namespace cc::platform::linux_backend {

ServiceErrorAlert::~ServiceErrorAlert()
{
    delete alert_.data();
}

void ServiceErrorAlert::show(const std::string& message)
{
    if (alert_.isNull()) {
        alert_ = new QMessageBox();
        alert_->setTextFormat(Qt::PlainText);
        // As every other alert of the app looks.
        setAlertIcon(*alert_, std::nullopt, AlertStyle::warning);
        alert_->setDefaultButton(alert_->addButton(defaultAlertButtonTitle(), QMessageBox::AcceptRole));
        setAlertTitle(*alert_, windowTitle());
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        // Shown, not activated: the window manager leaves the focus where the user types.
        alert_->setAttribute(Qt::WA_ShowWithoutActivating);
        alert_->setWindowModality(Qt::NonModal);
    }
    alert_->setText(QString::fromStdString(message));
    alert_->show();
}

class DialogsShownWatch::Filter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QDialog*>(watched) != nullptr) {
            shown = true;
        }
        return false;
    }
    bool shown = false;
};

DialogsShownWatch::DialogsShownWatch() : filter_(std::make_unique<Filter>())
{
    QCoreApplication::instance()->installEventFilter(filter_.get());
}

DialogsShownWatch::~DialogsShownWatch()
{
    QCoreApplication::instance()->removeEventFilter(filter_.get());
}

bool DialogsShownWatch::anyShown() const
{
    return filter_->shown;
}

} // namespace cc::platform::linux_backend
