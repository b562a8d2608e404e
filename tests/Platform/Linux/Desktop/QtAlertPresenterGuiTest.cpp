#include "Platform/Linux/Desktop/QtAlertPresenter.h"
#include "Platform/Linux/Desktop/ServiceErrorAlert.h"

#include "Support/TempDir.h"

#include "Support/ModalDialogDriver.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <functional>

using cc::platform::AlertContent;
using cc::platform::AlertResponse;
using cc::platform::AlertStyle;
using cc::platform::PopUpAccessory;
using cc::platform::TextFieldAccessory;
using cc::platform::linux_backend::QtAlertPresenter;

namespace {

// A style whose dialog buttons are laid out as a given desktop lays them out.
class ButtonLayoutStyle final : public QProxyStyle {
public:
    explicit ButtonLayoutStyle(QDialogButtonBox::ButtonLayout layout)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), layout_(layout)
    {
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_DialogButtonLayout) {
            return layout_;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QDialogButtonBox::ButtonLayout layout_;
};

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &up);
}

// Keys go where the user's keys would: the focused widget, else the dialog.
QWidget* keyTarget(QMessageBox& box)
{
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && box.isAncestorOf(focus) ? focus : &box;
}

std::vector<QPushButton*> buttonsLeftToRight(QMessageBox& box)
{
    const auto children = box.findChildren<QPushButton*>();
    std::vector<QPushButton*> buttons(children.begin(), children.end());
    std::sort(buttons.begin(), buttons.end(), [&box](QPushButton* a, QPushButton* b) {
        return a->mapTo(&box, QPoint(0, 0)).x() < b->mapTo(&box, QPoint(0, 0)).x();
    });
    return buttons;
}

// Runs the dialog and lets `act` answer it once it is the active modal dialog.
AlertResponse runAndAct(const AlertContent& alert, const std::function<void(QMessageBox&)>& act)
{
    cc::testsupport::ModalDialogDriver driver(cc::testsupport::actOn<QMessageBox>(act));
    const auto response = QtAlertPresenter().runModal(alert);
    EXPECT_TRUE(driver.acted());
    return response;
}

// One key event as the window system delivers it; `repeat` marks a key held down.
void send(QWidget* target, QEvent::Type type, int key, bool repeat = false)
{
    QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(target, &event);
}

AlertContent bouncePrompt()
{
    AlertContent alert;
    alert.messageText = "Bounce detected";
    alert.informativeText = "Mix 3.wav\nfrom Bounced Files\n\n+ 2 more waiting";
    alert.style = AlertStyle::informational;
    alert.buttons = {"Add All (3)", "Add", "Skip", "Cancel"};
    alert.accessory = PopUpAccessory{{"Masters", "Demos", "New Folder\u2026"}};
    return alert;
}

} // namespace

TEST(QtAlertPresenter, ButtonsKeepTheirOrderAndDefaultUnderEveryDesktopsLayout)
{
    const std::pair<const char*, QDialogButtonBox::ButtonLayout> layouts[] = {
        {"Windows", QDialogButtonBox::WinLayout},
        {"macOS", QDialogButtonBox::MacLayout},
        {"KDE", QDialogButtonBox::KdeLayout},
        {"GNOME", QDialogButtonBox::GnomeLayout},
    };
    for (const auto& [desktop, layout] : layouts) {
        SCOPED_TRACE(desktop);
        QApplication::setStyle(new ButtonLayoutStyle(layout));
        std::vector<std::string> titles;
        bool firstIsDefault = false;
        const auto response = runAndAct(bouncePrompt(), [&](QMessageBox& box) {
            for (auto* button : buttonsLeftToRight(box)) {
                titles.push_back(button->text().toStdString());
            }
            firstIsDefault = box.defaultButton() != nullptr && box.defaultButton()->text() == "Add All (3)";
            press(keyTarget(box), Qt::Key_Return);
        });
        EXPECT_EQ(titles, (std::vector<std::string>{"Add All (3)", "Add", "Skip", "Cancel"}));
        EXPECT_TRUE(firstIsDefault);
        EXPECT_EQ(response.response, 1000);
        EXPECT_EQ(response.indexOfSelectedItem, 0);
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

TEST(QtAlertPresenter, EscapeAnswersCancelAndNothingElse)
{
    AlertContent replace;
    replace.messageText = "Replace existing file?";
    replace.buttons = {"Replace", "Cancel"};
    EXPECT_EQ(runAndAct(replace, [](QMessageBox& box) { press(keyTarget(box), Qt::Key_Escape); }).response, 1001);

    // Without a "Cancel" button Escape does nothing; Return still answers the first.
    AlertContent noDestination;
    noDestination.messageText = "Bounce detected";
    noDestination.buttons = {"Open Preferences", "Skip"};
    bool stillOpen = false;
    const auto response = runAndAct(noDestination, [&](QMessageBox& box) {
        press(keyTarget(box), Qt::Key_Escape);
        stillOpen = box.isVisible();
        press(keyTarget(box), Qt::Key_Return);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(response.response, 1000);
}

TEST(QtAlertPresenter, ReturnAnswersTheFirstButtonEvenWhenAnotherHasFocus)
{
    const auto response = runAndAct(bouncePrompt(), [](QMessageBox& box) {
        for (auto* button : box.findChildren<QPushButton*>()) {
            if (button->text() == "Skip") {
                button->setFocus();
            }
        }
        press(keyTarget(box), Qt::Key_Return);
    });
    EXPECT_EQ(response.response, 1000);
}

TEST(QtAlertPresenter, AClickedButtonAnswersWithItsPosition)
{
    const auto response = runAndAct(bouncePrompt(), [](QMessageBox& box) {
        for (auto* button : box.findChildren<QPushButton*>()) {
            if (button->text() == "Skip") {
                button->click();
            }
        }
    });
    EXPECT_EQ(response.response, 1002);
}

TEST(QtAlertPresenter, ThePopUpsSelectionIsReadBack)
{
    QString shownBelowText;
    const auto response = runAndAct(bouncePrompt(), [&](QMessageBox& box) {
        auto* list = box.findChild<QComboBox*>();
        ASSERT_NE(list, nullptr);
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_GT(list->mapTo(&box, QPoint(0, 0)).y(), label->mapTo(&box, QPoint(0, 0)).y());
        EXPECT_EQ(list->count(), 3);
        EXPECT_EQ(list->currentIndex(), 0);
        press(list, Qt::Key_Down);
        press(list, Qt::Key_Down);
        shownBelowText = list->currentText();
        press(keyTarget(box), Qt::Key_Return);
    });
    EXPECT_EQ(shownBelowText, QString::fromUtf8("New Folder\u2026"));
    EXPECT_EQ(response.response, 1000);
    EXPECT_EQ(response.indexOfSelectedItem, 2);
}

TEST(QtAlertPresenter, TheTextFieldHasFocusAndItsTextIsReadBack)
{
    AlertContent alert;
    alert.messageText = "New Corvena Playlist";
    alert.buttons = {"Create", "Cancel"};
    alert.accessory = TextFieldAccessory{"Untitled", 280, 24, true};
    bool focused = false;
    const auto response = runAndAct(alert, [&](QMessageBox& box) {
        auto* field = box.findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        // Focus arrives with the first turn of the dialog's loop.
        for (int i = 0; i < 100 && QApplication::focusWidget() != field; ++i) {
            QApplication::processEvents();
        }
        focused = QApplication::focusWidget() == field;
        press(field, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : QStringLiteral("B-Sides")) {
            press(field, 0, Qt::NoModifier, QString(c));
        }
        press(keyTarget(box), Qt::Key_Return);
    });
    EXPECT_TRUE(focused);
    EXPECT_EQ(response.response, 1000);
    EXPECT_EQ(response.stringValue, "B-Sides");
}

TEST(QtAlertPresenter, ShowsPlainTextTheTitleAnOkButtonAndTheGivenIcon)
{
    cc::testsupport::TempDir temp;
    const QString iconPath = QString::fromStdString((temp.path() / "AppIcon.png").string());
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(iconPath));

    AlertContent alert;
    alert.messageText = "Copy failed";
    alert.informativeText = "<b>No such file or directory</b>";
    alert.icon = cc::platform::Image{iconPath.toStdString()};
    QString title;
    QString informative;
    Qt::TextFormat format = Qt::AutoText;
    QSize iconSize;
    std::vector<QString> buttons;
    Qt::WindowModality modality = Qt::NonModal;
    const auto response = runAndAct(alert, [&](QMessageBox& box) {
        title = box.windowTitle();
        modality = box.windowModality();
        const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        informative = label->text();
        format = label->textFormat();
        iconSize = box.iconPixmap().size();
        for (auto* button : box.findChildren<QPushButton*>()) {
            buttons.push_back(button->text());
        }
        press(keyTarget(box), Qt::Key_Return);
    });
    EXPECT_EQ(title, "Corvena Connect");
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(informative, "<b>No such file or directory</b>");
    EXPECT_EQ(format, Qt::PlainText); // shown as typed, not as markup
    EXPECT_EQ(iconSize, QSize(64, 64));
    EXPECT_EQ(buttons, std::vector<QString>{"OK"});
    EXPECT_EQ(response.response, 1000);
}

TEST(QtAlertPresenter, ATextFieldThatSelectsItsTextIsReplacedByTypingAndEscapeCancels)
{
    AlertContent alert;
    alert.messageText = "Create Corvena playlist";
    alert.buttons = {"Create", "Cancel"};
    TextFieldAccessory field{"Mixes", 280, 24, true};
    field.selectsText = true;
    alert.accessory = field;

    QString selected;
    int width = 0;
    const auto typed = runAndAct(alert, [&](QMessageBox& box) {
        auto* edit = box.findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        for (int i = 0; i < 100 && (QApplication::focusWidget() != edit || edit->selectedText().isEmpty()); ++i) {
            QApplication::processEvents();
        }
        selected = edit->selectedText();
        width = edit->width();
        press(edit, Qt::Key_L, Qt::NoModifier, QStringLiteral("L"));
        press(keyTarget(box), Qt::Key_Return);
    });
    EXPECT_EQ(selected, QStringLiteral("Mixes"));
    EXPECT_GE(width, 280);
    EXPECT_EQ(typed.response, 1000);
    EXPECT_EQ(typed.stringValue, "L") << "typing replaced the selected text";

    const auto cancelled = runAndAct(alert, [&](QMessageBox& box) { press(keyTarget(box), Qt::Key_Escape); });
    EXPECT_EQ(cancelled.response, 1001);
}

// Keys that must not answer: a press whose release has not come (the window has to outlive the
// press, or the release goes to a window that is gone), a release whose press went to another
// window (the key that closed the dialog before this one), and a key held down, which the window
// system repeats into whatever window has the focus. Each dialog then still answers a key
// pressed and released in it.
TEST(QtAlertPresenter, OnlyAKeyPressedAndReleasedInTheDialogAnswersIt)
{
    using Event = std::pair<QEvent::Type, bool>; // type, repeated
    constexpr auto press = QEvent::KeyPress;
    constexpr auto release = QEvent::KeyRelease;
    const struct {
        const char* name;
        int key;
        std::vector<Event> events;
        long answer; // once the key is then pressed and released properly
    } cases[] = {
        {"Return pressed, not yet released", Qt::Key_Return, {{press, false}}, 1000},
        {"Return released, pressed elsewhere", Qt::Key_Return, {{release, false}}, 1000},
        {"Enter released, pressed elsewhere", Qt::Key_Enter, {{release, false}}, 1000},
        {"Return held down", Qt::Key_Return, {{release, true}, {press, true}, {release, true}, {press, true}}, 1000},
        {"Escape released, pressed elsewhere", Qt::Key_Escape, {{release, false}}, 1003},
        {"Escape held down", Qt::Key_Escape, {{release, true}, {press, true}, {release, true}, {press, true}}, 1003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool stayedOpen = false;
        const auto response = runAndAct(bouncePrompt(), [&](QMessageBox& box) {
            for (const auto& [type, repeated] : c.events) {
                send(keyTarget(box), type, c.key, repeated);
            }
            stayedOpen = box.isVisible();
            send(keyTarget(box), press, c.key);
            send(keyTarget(box), release, c.key);
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(response.response, c.answer);
    }
}

// The title bar's close button, the window manager's close key and the session ending close the
// window: that answers outside the buttons, whichever buttons the alert has.
TEST(QtAlertPresenter, ClosingTheWindowAnswersOutsideTheButtons)
{
    AlertContent noDestination;
    noDestination.messageText = "Bounce detected";
    noDestination.buttons = {"Open Preferences", "Skip"};
    AlertContent copyFailed;
    copyFailed.messageText = "Copy failed";
    const std::pair<const char*, AlertContent> alerts[] = {
        {"bounce prompt", bouncePrompt()}, {"no destination", noDestination}, {"copy failed", copyFailed}};
    for (const auto& [name, alert] : alerts) {
        SCOPED_TRACE(name);
        bool closed = false;
        const auto response = runAndAct(alert, [&](QMessageBox& box) { closed = box.close(); });
        EXPECT_TRUE(closed);
        EXPECT_EQ(response.response, 0);
    }
}

TEST(QtAlertPresenter, StaysOnTopAndTakesTheFocusOnlyFromThisApplication)
{
    AlertContent alert;
    alert.messageText = "Replace existing file?";
    alert.buttons = {"Replace", "Cancel"};
    const auto showing = [&] {
        std::pair<bool, bool> onTopWithoutFocus;
        runAndAct(alert, [&](QMessageBox& box) {
            onTopWithoutFocus = {box.windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                                 box.testAttribute(Qt::WA_ShowWithoutActivating)};
            press(keyTarget(box), Qt::Key_Escape);
        });
        return onTopWithoutFocus;
    };
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(showing(), std::make_pair(true, true)) << "another application has the focus";

    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(cc::testsupport::waitUntil([&] { return QApplication::activeWindow() == &window; }));
    EXPECT_EQ(showing(), std::make_pair(true, false)) << "this application has the focus";
}

// The destination list is where the keyboard starts and what a screen reader names first; the
// waiting line changes while the prompt is open, the buttons do not.
TEST(QtAlertPresenter, TheDestinationListComesFirstAndTheWaitingLineFollowsItsUpdates)
{
    auto alert = bouncePrompt();
    alert.updates = std::make_shared<cc::platform::AlertTextUpdates>();
    const auto response = runAndAct(alert, [&](QMessageBox& box) {
        auto* list = box.findChild<QComboBox*>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->accessibleName(), QStringLiteral("Destination"));
        EXPECT_EQ(box.focusWidget(), list);
        EXPECT_EQ(list->nextInFocusChain(), buttonsLeftToRight(box).front());
        EXPECT_FALSE(box.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

        const int heightBefore = box.height();
        alert.updates->setInformativeText("Mix 3.wav\nfrom Bounced Files\n\n+ 5 more waiting\n\n\n");
        EXPECT_GT(box.height(), heightBefore) << "the box grows with its text";
        alert.updates->setInformativeText("Mix 3.wav\nfrom Bounced Files\n\n+ 5 more waiting");
        const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Mix 3.wav\nfrom Bounced Files\n\n+ 5 more waiting"));
        EXPECT_EQ(buttonsLeftToRight(box).front()->text(), QStringLiteral("Add All (3)"));
        press(keyTarget(box), Qt::Key_Return); // from the list: the default button
    });
    EXPECT_EQ(response.response, 1000);
    alert.updates->setInformativeText("after the prompt closed"); // heard by nobody
}

namespace {

// The app's icon for the test's duration.
class AppIcon {
public:
    AppIcon()
    {
        QPixmap pixmap(128, 128);
        pixmap.fill(Qt::darkCyan);
        QApplication::setWindowIcon(QIcon(pixmap));
    }
    ~AppIcon() { QApplication::setWindowIcon(QIcon()); }
    AppIcon(const AppIcon&) = delete;
    AppIcon& operator=(const AppIcon&) = delete;
    QImage at64() const { return QApplication::windowIcon().pixmap(64, 64).toImage(); }
};

struct Look {
    QString title;
    QImage icon;
    std::vector<QString> buttons;
    int width = 0;
};

Look lookOf(QMessageBox& box)
{
    Look look{box.windowTitle(), box.iconPixmap().toImage(), {}, box.width()};
    for (auto* button : box.findChildren<QPushButton*>()) {
        look.buttons.push_back(button->text());
    }
    return look;
}

} // namespace

// A failed copy's alert (no style, icon or button of its own), the playlist's warnings and the
// service error the app shows by itself look alike: the app's icon, one "OK", and a box wide
// enough that the window manager shows the whole title.
TEST(QtAlertPresenter, EveryAlertOfTheAppLooksAlikeAndShowsItsTitleWhole)
{
    const AppIcon appIcon;
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int titleNeeds = QFontMetrics(bold).horizontalAdvance(QStringLiteral("Corvena Connect")) + 160;

    AlertContent copyFailed;
    copyFailed.messageText = "Copy failed";
    copyFailed.informativeText = "Permission denied";
    AlertContent noRoot;
    noRoot.messageText = "No Projects Root set";
    noRoot.informativeText = "Set a Corvena Projects Root in Preferences before using Create Corvena Playlist.";
    noRoot.style = cc::platform::AlertStyle::warning;
    std::vector<Look> looks;
    for (const auto& alert : {copyFailed, noRoot}) {
        runAndAct(alert, [&](QMessageBox& box) {
            looks.push_back(lookOf(box));
            press(keyTarget(box), Qt::Key_Return);
        });
    }
    cc::platform::linux_backend::ServiceErrorAlert serviceError;
    serviceError.show("OK");
    ASSERT_NE(serviceError.window(), nullptr);
    looks.push_back(lookOf(*serviceError.window()));
    serviceError.window()->close();

    ASSERT_EQ(looks.size(), 3U);
    for (std::size_t i = 0; i < looks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(looks[i].title, "Corvena Connect");
        EXPECT_EQ(looks[i].icon, appIcon.at64()) << "the app's icon";
        EXPECT_EQ(looks[i].buttons, std::vector<QString>{"OK"});
        EXPECT_GE(looks[i].width, std::max(320, titleNeeds)) << "too narrow for its title";
    }
}

// Space is what a producer presses to stop playback, and it can land in a prompt that just took
// the focus: it acts only on a button or list the user moved to with Tab. Return answers the
// first button from wherever the focus is.
TEST(QtAlertPresenter, SpaceActsOnlyWhereTheUserTabbed)
{
    AlertContent replace;
    replace.messageText = "Replace existing file?";
    replace.buttons = {"Replace", "Cancel"};
    const struct {
        const char* name;
        AlertContent alert;
        std::vector<int> moves; // Tab and Shift+Tab pressed before Space
        long answer; // then, or after Return when Space answered nothing
        bool spaceAnswers;
        bool listOpens = false;
    } cases[] = {
        {"replace prompt, focus where it opened", replace, {}, 1000, false},
        {"replace prompt, tabbed to Cancel", replace, {Qt::Key_Tab}, 1001, true},
        {"bounce prompt, focus on the list", bouncePrompt(), {}, 1000, false},
        {"bounce prompt, tabbed to Add", bouncePrompt(), {Qt::Key_Tab, Qt::Key_Tab}, 1001, true},
        {"bounce prompt, tabbed to Add and back to the list",
         bouncePrompt(),
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab},
         1000,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool openAfterSpace = true;
        bool listOpened = false;
        const auto response = runAndAct(c.alert, [&](QMessageBox& box) {
            for (const int move : c.moves) {
                press(keyTarget(box), move, move == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            }
            press(keyTarget(box), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            if (auto* list = box.findChild<QComboBox*>()) {
                listOpened = list->view()->isVisible();
                list->hidePopup();
            }
            openAfterSpace = box.isVisible() && box.clickedButton() == nullptr;
            if (openAfterSpace) {
                press(keyTarget(box), Qt::Key_Return);
            }
        });
        EXPECT_EQ(openAfterSpace, !c.spaceAnswers);
        EXPECT_EQ(listOpened, c.listOpens);
        EXPECT_EQ(response.response, c.answer);
    }
}
