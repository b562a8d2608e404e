#include "Platform/Linux/Desktop/QtAlertPresenter.h"

#include "Platform/Linux/Desktop/AlertLook.h"
#include "Platform/Linux/Desktop/DialogKeys.h"
#include "Platform/Linux/Desktop/ViewColors.h"
#include "Platform/Linux/Desktop/WindowTitle.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace cc::platform::linux_backend {

namespace {

// A message box whose window closed by the user (the title bar's close button, the window
// manager's close key, the session ending) answers outside its buttons. Qt's own turns the
// close into a click on the escape button, or refuses it when there is none.
class AlertBox final : public QMessageBox {
public:
    bool wasClosed() const { return closed_; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        closed_ = true;
        event->accept();
        done(0);
    }

private:
    bool closed_ = false;
};

// Puts `accessory` under the texts, above the buttons.
void placeAccessory(QMessageBox& box, QWidget* accessory)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttons = box.findChild<QDialogButtonBox*>();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (grid == nullptr || buttons == nullptr || label == nullptr) {
        box.layout()->addWidget(accessory);
        return;
    }
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rowSpan, &columnSpan);
    int labelRow = 0;
    int textColumn = 0;
    int ignored = 0;
    grid->getItemPosition(grid->indexOf(label), &labelRow, &textColumn, &ignored, &ignored);
    grid->removeWidget(buttons);
    grid->addWidget(accessory, row, textColumn, 1, 1);
    grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
}

// The caution under the texts: plain text in the secondary colour, hidden while empty.
QLabel* addNote(QMessageBox& box, const std::string& note)
{
    auto* label = new QLabel(&box);
    label->setObjectName(QStringLiteral("corvena_note"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryText(box.palette()));
    label->setPalette(palette);
    label->setText(QString::fromStdString(note));
    label->setVisible(!note.empty());
    placeAccessory(box, label);
    return label;
}

// What a screen reader says of the alert beyond its title: the informative text and the note.
void describe(QMessageBox& box, const QString& informative, const QString& note)
{
    box.setAccessibleDescription(note.isEmpty() ? informative : informative + QLatin1Char('\n') + note);
}

// A new informative text while the box is open. QMessageBox lays itself out anew for it, with
// only its own widgets: `below` (the note, the accessory) are put back under the texts, in
// order, and the box takes the height they all need.
void changeInformativeText(QMessageBox& box, const QString& text, const std::vector<QWidget*>& below)
{
    box.setInformativeText(text);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    for (QWidget* widget : below) {
        if (widget != nullptr) {
            if (box.layout()->indexOf(widget) >= 0) {
                box.layout()->removeWidget(widget); // still in it: its place is taken anew, in order
            }
            placeAccessory(box, widget);
        }
    }
    if (QLayout* layout = box.layout()) {
        layout->activate();
        box.setFixedHeight(std::max(box.height(), layout->totalSizeHint().height()));
    }
}

} // namespace

AlertResponse QtAlertPresenter::runModal(const AlertContent& alert)
{
    AlertBox box;
    // Titled and closable only: a box of a fixed size has nothing to maximise.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(alert.messageText));
    if (!alert.informativeText.empty()) {
        box.setInformativeText(QString::fromStdString(alert.informativeText));
        if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(Qt::PlainText);
        }
    }
    setAlertIcon(box, alert.icon, alert.style);

    const std::vector<std::string> titles =
        alert.buttons.empty() ? std::vector<std::string>{defaultAlertButtonTitle()} : alert.buttons;
    std::vector<QPushButton*> buttons;
    for (const auto& title : titles) {
        // One role for all: themes order buttons by role, and the order added is the order shown.
        QPushButton* button = box.addButton(QString::fromStdString(title), QMessageBox::ActionRole);
        if (buttons.empty()) {
            box.setDefaultButton(button);
        } else {
            button->setAutoDefault(false); // Return stays with the first even when another has focus
        }
        if (title == "Cancel") {
            box.setEscapeButton(button);
        }
        buttons.push_back(button);
    }

    // Under the texts, above the accessory (after the buttons: adding one lays the box out
    // anew); made whenever the note may come later.
    QLabel* note = alert.note.empty() && !alert.updates ? nullptr : addNote(box, alert.note);
    describe(box, QString::fromStdString(alert.informativeText), QString::fromStdString(alert.note));

    QComboBox* popUp = nullptr;
    QLineEdit* field = nullptr;
    if (const auto* list = std::get_if<PopUpAccessory>(&alert.accessory)) {
        popUp = new QComboBox(&box);
        for (const auto& item : list->items) {
            popUp->addItem(QString::fromStdString(item));
        }
        popUp->setMinimumWidth(list->width);
        popUp->setAccessibleName(QStringLiteral("Destination"));
        // Screen readers on this desktop name a list by the label that is its buddy (its own
        // name is the item shown); the label is for them only.
        auto* label = new QLabel(QStringLiteral("Destination"), &box);
        label->setBuddy(popUp);
        label->hide();
        placeAccessory(box, popUp);
        // The list comes first, for the keyboard and for screen readers: Tab leads from it to
        // the buttons in their order, and Return still presses the default button.
        QWidget* previous = popUp;
        for (QPushButton* button : buttons) {
            QWidget::setTabOrder(previous, button);
            previous = button;
        }
        popUp->setFocus(Qt::OtherFocusReason);
    } else if (const auto* text = std::get_if<TextFieldAccessory>(&alert.accessory)) {
        field = new QLineEdit(QString::fromStdString(text->stringValue), &box);
        field->setMinimumWidth(text->width);
        placeAccessory(box, field);
        const bool selectsText = text->selectsText;
        if (text->initialFirstResponder) {
            QTimer::singleShot(0, field, [field, selectsText] {
                field->setFocus(Qt::OtherFocusReason);
                if (selectsText) {
                    field->selectAll(); // after the focus: a focus change can drop the selection
                }
            });
        } else if (selectsText) {
            field->selectAll();
        }
    }
    // Last, once every row is in place.
    setAlertTitle(box, windowTitle());
    // The focus is the application's to give: it comes to the front before the prompts that
    // should have it, and the others must not take it from the application the user types into.
    keepOnTopWithoutTakingFocus(box);
    const DialogKeys keys(box, buttons.front());

    if (alert.updates) {
        QWidget* accessory = popUp != nullptr ? static_cast<QWidget*>(popUp) : field;
        alert.updates->listen([&box, note, accessory](const std::string& text) {
            changeInformativeText(box, QString::fromStdString(text), {note, accessory});
            describe(box, QString::fromStdString(text), note->text());
        });
        alert.updates->listenForNote([&box, note, accessory](const std::string& text) {
            note->setText(QString::fromStdString(text));
            note->setVisible(!text.empty());
            // The box grows for it as for a longer text.
            changeInformativeText(box, box.informativeText(), {note, accessory});
            describe(box, box.informativeText(), note->text());
        });
    }
    box.exec();
    if (alert.updates) {
        alert.updates->listen(nullptr);
        alert.updates->listenForNote(nullptr);
    }

    AlertResponse response;
    // A dialog closed without a button answers outside the buttons.
    response.response = 0;
    const auto clicked = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    if (clicked != buttons.end() && !box.wasClosed()) {
        response.response = alertFirstButtonReturn + (clicked - buttons.begin());
    }
    if (popUp != nullptr) {
        response.indexOfSelectedItem = popUp->currentIndex();
    }
    if (field != nullptr) {
        response.stringValue = field->text().toStdString();
    }
    return response;
}

} // namespace cc::platform::linux_backend
