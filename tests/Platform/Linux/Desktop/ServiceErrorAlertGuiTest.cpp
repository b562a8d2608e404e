// The alert that shows a service's error: its title and text, that it asks not to take the
// focus, that it does not block, and that a second error reuses it.
#include "Platform/Linux/Desktop/ServiceErrorAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace cc::platform::linux_backend {
namespace {

TEST(ServiceErrorAlertGuiTest, showsTheMessageWithoutTakingTheFocusAndReusesItsWindow)
{
    ServiceErrorAlert alert;
    EXPECT_EQ(alert.window(), nullptr);
    alert.show("No audio files found in that selection.");
    QMessageBox* window = alert.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible()) << "shown, and show returned: it does not block";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvena Connect"));
    EXPECT_EQ(window->text(), QStringLiteral("No audio files found in that selection."));
    EXPECT_EQ(window->icon(), QMessageBox::Warning);
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window->isModal());

    alert.show("No files or folders were selected.");
    EXPECT_EQ(alert.window(), window);
    EXPECT_EQ(window->text(), QStringLiteral("No files or folders were selected."));
    window->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alert.window(), nullptr) << "closed: a later error opens a new one";
}

} // namespace
} // namespace cc::platform::linux_backend
