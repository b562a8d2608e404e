// The note under an alert's texts (a caution about the file shown): in the secondary colour,
// under the informative text and above the list, hidden while empty, changed while the alert
// is open, and read by screen readers with the informative text.
#include "Platform/Linux/Desktop/QtAlertPresenter.h"

#include "Platform/Linux/Desktop/ViewColors.h"
#include "Support/ModalDialogDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using cc::platform::AlertContent;
using cc::platform::AlertTextUpdates;
using cc::platform::PopUpAccessory;
using cc::platform::linux_backend::QtAlertPresenter;
using cc::platform::linux_backend::secondaryText;

namespace {

TEST(QtAlertPresenterNote, ANoteArrivesWhileOpenInTheSecondaryColourUnderTheTexts)
{
    AlertContent alert;
    alert.messageText = "Bounce detected";
    alert.informativeText =
        "Mix.wav\nfrom Session\n0:02 \u00b7 48 kHz \u00b7 24-bit \u00b7 stereo \u00b7 measuring level\u2026";
    alert.buttons = {"Add", "Skip", "Cancel"};
    alert.accessory = PopUpAccessory{{"Masters", "New Folder\u2026"}};
    alert.updates = std::make_shared<AlertTextUpdates>();

    bool checked = false;
    cc::testsupport::ModalDialogDriver driver(cc::testsupport::actOn<QMessageBox>([&](QMessageBox& box) {
        auto* note = box.findChild<QLabel*>(QStringLiteral("corvena_note"));
        ASSERT_NE(note, nullptr);
        EXPECT_FALSE(note->isVisible()); // nothing to say yet
        EXPECT_EQ(box.accessibleDescription().toStdString(), alert.informativeText);

        const std::string measured = "Mix.wav\nfrom Session\n0:02 \u00b7 48 kHz \u00b7 24-bit \u00b7 stereo \u00b7 "
                                     "\u22128.0 LUFS \u00b7 peak +0.4 dBFS";
        alert.updates->setInformativeText(measured);
        alert.updates->setNote("clipped: peak +0.4 dBFS");
        QApplication::processEvents();
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), QStringLiteral("clipped: peak +0.4 dBFS"));
        EXPECT_EQ(note->palette().color(QPalette::WindowText), secondaryText(box.palette()));
        EXPECT_EQ(box.accessibleDescription().toStdString(), measured + "\nclipped: peak +0.4 dBFS");
        // Under the informative text, above the destination list.
        auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        auto* list = box.findChild<QComboBox*>();
        ASSERT_NE(informative, nullptr);
        ASSERT_NE(list, nullptr);
        const int noteTop = note->mapTo(&box, QPoint(0, 0)).y();
        EXPECT_GT(noteTop, informative->mapTo(&box, QPoint(0, 0)).y());
        EXPECT_LT(noteTop, list->mapTo(&box, QPoint(0, 0)).y());
        checked = true;
        box.findChildren<QPushButton*>().front()->click();
    }));
    QtAlertPresenter presenter;
    presenter.runModal(alert);
    EXPECT_TRUE(driver.acted());
    EXPECT_TRUE(checked);
}

} // namespace
