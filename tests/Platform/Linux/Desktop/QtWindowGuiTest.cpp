// The view-tree window drawn with real widgets on the offscreen platform: what it shows, in
// which order, how wide, how the keyboard reaches and presses its controls, and how it draws
// again on every new tree.
#include "Platform/Linux/Desktop/QtViewRenderer.h"
#include "Platform/Linux/Desktop/QtWindow.h"
#include "Platform/Linux/Desktop/ViewColors.h"

#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <string>
#include <vector>

namespace {

using cc::platform::ButtonStyle;
using cc::platform::Color;
using cc::platform::Font;
using cc::platform::Truncation;
using cc::platform::ViewKind;
using cc::platform::ViewNode;
using cc::platform::linux_backend::MiddleElidedLabel;
using cc::platform::linux_backend::QtWindow;
using cc::testsupport::waitUntil;

ViewNode node(ViewKind kind, std::string text = {}, std::string identifier = {})
{
    ViewNode n;
    n.kind = kind;
    n.text = std::move(text);
    n.identifier = std::move(identifier);
    return n;
}

ViewNode stack(ViewKind kind, std::vector<ViewNode> children, double spacing = 0)
{
    ViewNode n = node(kind);
    n.children = std::move(children);
    n.spacing = spacing;
    return n;
}

ViewNode button(std::string title, std::string identifier, cc::platform::Job action)
{
    ViewNode n = node(ViewKind::button, std::move(title), std::move(identifier));
    n.action = std::move(action);
    return n;
}

// A tree shaped like the preferences window: a header with a switch, a section title in
// upper case, a list of rows with a symbol-only button, a path row.
struct Actions {
    int added = 0;
    std::vector<std::string> removed;
    std::vector<bool> toggles;
    int chosen = 0;
};

ViewNode preferencesLike(Actions& actions, const std::vector<std::string>& folders)
{
    ViewNode title = node(ViewKind::text, "Corvena Connect", "header.title");
    title.font = Font::headline;
    ViewNode subtitle = node(ViewKind::text, "Automatically detects bounces.", "header.subtitle");
    subtitle.font = Font::caption;
    subtitle.color = Color::secondary;
    ViewNode login = node(ViewKind::toggle, "Launch at login", "header.launchAtLogin");
    login.onToggle = [&actions](bool on) { actions.toggles.push_back(on); };
    ViewNode header =
        stack(ViewKind::hstack, {stack(ViewKind::vstack, {title, subtitle}, 4), node(ViewKind::spacer), login});
    header.padding = -1;

    ViewNode sectionTitle = node(ViewKind::text, "Corvena Folders", "folders.title");
    sectionTitle.uppercase = true;
    ViewNode add = button("+ Add", "folders.add", [&actions] { ++actions.added; });
    std::vector<ViewNode> rows{
        stack(ViewKind::hstack, {node(ViewKind::symbol, "folder.fill"), sectionTitle, node(ViewKind::spacer), add})};
    for (const auto& name : folders) {
        ViewNode path = node(ViewKind::text, "~/Music/" + name, "folder." + name + ".path");
        path.truncation = Truncation::middle;
        ViewNode remove =
            button("", "folder." + name + ".remove", [&actions, name] { actions.removed.push_back(name); });
        remove.symbol = "minus.circle";
        remove.accessibilityLabel = "Remove " + name;
        rows.push_back(
            stack(ViewKind::hstack,
                  {stack(ViewKind::vstack, {node(ViewKind::text, name, "folder." + name + ".name"), path}, 2),
                   node(ViewKind::spacer), remove}));
    }
    ViewNode folderSection = stack(ViewKind::vstack, rows, 8);
    folderSection.padding = -1;

    ViewNode choose = button("Choose\u2026", "projectsRoot.choose", [&actions] { ++actions.chosen; });
    choose.buttonStyle = ButtonStyle::bordered;
    choose.small = true;
    ViewNode placeholder = node(ViewKind::text, "Not set", "projectsRoot.placeholder");
    placeholder.color = Color::tertiary;
    ViewNode pathSection =
        stack(ViewKind::vstack, {stack(ViewKind::hstack, {placeholder, node(ViewKind::spacer), choose})}, 6);
    pathSection.padding = -1;

    ViewNode root =
        stack(ViewKind::vstack, {header, node(ViewKind::divider), folderSection, node(ViewKind::divider), pathSection});
    root.fixedWidth = 480;
    return root;
}

// Texts of labels and controls in the order the window holds them.
std::vector<std::string> shownTexts(const QWidget& content)
{
    std::vector<std::string> texts;
    for (const QWidget* widget : content.findChildren<QWidget*>()) {
        if (const auto* elided = dynamic_cast<const MiddleElidedLabel*>(widget)) {
            texts.push_back(elided->fullText().toStdString());
        } else if (const auto* label = qobject_cast<const QLabel*>(widget);
                   label != nullptr && !label->text().isEmpty()) {
            texts.push_back(label->text().toStdString());
        } else if (const auto* control = qobject_cast<const QAbstractButton*>(widget)) {
            texts.push_back("[" + control->accessibleName().toStdString() + "]");
        }
    }
    return texts;
}

void press(QWidget* target, int key)
{
    ASSERT_NE(target, nullptr);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

class QtWindowGuiTest : public ::testing::Test {
protected:
    void show()
    {
        window.makeKeyAndOrderFront();
        ASSERT_TRUE(waitUntil([this] { return window.widget().isActiveWindow(); })) << "the window never became active";
    }

    QWidget* control(const char* identifier) const
    {
        return window.contentWidget() != nullptr ? window.contentWidget()->findChild<QWidget*>(identifier) : nullptr;
    }

    Actions actions;
    QtWindow window{"Corvena Connect"};
};

TEST_F(QtWindowGuiTest, showsTheTreeInOrderAtItsFixedWidthWithATitleAndNoResizing)
{
    window.setContent(preferencesLike(actions, {"Masters", "Stems"}));
    window.center();
    show();

    EXPECT_EQ(window.widget().windowTitle(), "Corvena Connect");
    EXPECT_EQ(window.widget().width(), 480);
    EXPECT_EQ(window.widget().minimumSize(), window.widget().maximumSize()) << "the window is not resizable";
    EXPECT_FALSE(window.widget().windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    const std::vector<std::string> expected = {
        "Corvena Connect",
        "Automatically detects bounces.",
        "[Launch at login]",
        "CORVENA FOLDERS",
        "[+ Add]",
        "Masters",
        "~/Music/Masters",
        "[Remove Masters]",
        "Stems",
        "~/Music/Stems",
        "[Remove Stems]",
        "Not set",
        "[Choose\u2026]",
    };
    EXPECT_EQ(shownTexts(*window.contentWidget()), expected);
    EXPECT_EQ(window.widget().height(), window.contentWidget()->height()) << "the height follows the content";

    // Secondary and tertiary texts are drawn dimmer than primary ones, from the palette, and
    // still read at 4.5:1 on the window.
    using cc::platform::linux_backend::contrastRatio;
    const QColor background = window.widget().palette().color(QPalette::Window);
    const QColor primary = window.widget().palette().color(QPalette::WindowText);
    const auto* subtitle = qobject_cast<QLabel*>(control("header.subtitle"));
    const auto* placeholder = qobject_cast<QLabel*>(control("projectsRoot.placeholder"));
    ASSERT_NE(subtitle, nullptr);
    ASSERT_NE(placeholder, nullptr);
    const double secondary = contrastRatio(subtitle->palette().color(QPalette::WindowText), background);
    const double tertiary = contrastRatio(placeholder->palette().color(QPalette::WindowText), background);
    EXPECT_LT(secondary, contrastRatio(primary, background));
    EXPECT_LE(tertiary, secondary);
    EXPECT_GE(tertiary, 4.5) << "\"Not set\" reads on the window";

    // Titled and closable only, and a window to screen readers.
    EXPECT_FALSE(window.widget().windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&window.widget());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Corvena Connect"));
    EXPECT_GT(qobject_cast<QLabel*>(control("header.title"))->font().weight(), QFont::Normal);
}

// A borderless button shows where the keyboard is: a ring in the highlight colour while it
// has the focus, none otherwise.
TEST_F(QtWindowGuiTest, aBorderlessButtonShowsTheFocus)
{
    window.setContent(preferencesLike(actions, {"Masters"}));
    show();
    auto* add = control("folders.add");
    ASSERT_NE(add, nullptr);
    const QColor ring = add->palette().color(QPalette::Highlight);
    const auto ringPixels = [&] {
        const QImage image = add->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += std::abs(pixel.red() - ring.red()) + std::abs(pixel.green() - ring.green())
                            + std::abs(pixel.blue() - ring.blue())
                        < 40
                    ? 1
                    : 0;
            }
        }
        return count;
    };
    control("header.launchAtLogin")->setFocus(Qt::TabFocusReason);
    const int unfocused = ringPixels();
    add->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(add->hasFocus());
    EXPECT_GT(ringPixels(), unfocused + 20) << "no visible focus on the borderless button";
}

TEST_F(QtWindowGuiTest, tabReachesEveryControlInOrderAndEachHasAnAccessibleName)
{
    window.setContent(preferencesLike(actions, {"Masters", "Stems"}));
    show();
    // Opening gave the top control the focus, unseen: the first press shows it there.
    press(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window.widget(), Qt::Key_Tab);
    EXPECT_TRUE(control("header.launchAtLogin")->hasFocus());

    std::vector<std::string> reached;
    for (int i = 0; i < 6; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        reached.push_back(focused->objectName().toStdString());
        EXPECT_FALSE(focused->accessibleName().isEmpty()) << reached.back();
        press(focused, Qt::Key_Tab);
    }
    const std::vector<std::string> expected = {"header.launchAtLogin", "folders.add",         "folder.Masters.remove",
                                               "folder.Stems.remove",  "projectsRoot.choose", "header.launchAtLogin"};
    EXPECT_EQ(reached, expected);
}

TEST_F(QtWindowGuiTest, returnPressesTheFocusedControlAndEscapeOnlyHidesTheWindow)
{
    window.setContent(preferencesLike(actions, {"Masters"}));
    show();

    control("folders.add")->setFocus();
    press(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(actions.added, 1);

    control("header.launchAtLogin")->setFocus();
    press(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(actions.toggles, std::vector<bool>{true}) << "Return flips the switch";

    qobject_cast<QAbstractButton*>(control("folder.Masters.remove"))->click();
    EXPECT_EQ(actions.removed, std::vector<std::string>{"Masters"});

    press(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([this] { return !window.isVisible(); }));
    EXPECT_NE(window.contentWidget(), nullptr) << "hiding keeps the content";

    // Opened again (the offscreen platform does not activate a window it showed before).
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.widget().close());
    EXPECT_FALSE(window.isVisible()) << "the title-bar button hides the window";
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(control("folders.add"), nullptr) << "the same window opens again with its content";
    EXPECT_EQ(actions.added, 1) << "no key above pressed a control twice";
}

TEST_F(QtWindowGuiTest, aNewTreeFromAControlsOwnActionIsDrawnAndKeepsTheFocusedControl)
{
    std::vector<std::string> folders = {"Masters", "Stems", "Mixes"};
    // Removing a row redraws the window from inside the removed button's click.
    std::function<void()> redraw = [&] { window.setContent(preferencesLike(actions, folders)); };
    actions = {};
    window.setContent(preferencesLike(actions, folders));
    show();
    const int heightWithThree = window.widget().height();

    control("folders.add")->setFocus();
    auto* remove = qobject_cast<QAbstractButton*>(control("folder.Stems.remove"));
    ASSERT_NE(remove, nullptr);
    QObject::connect(remove, &QAbstractButton::clicked, remove, [&] {
        folders.erase(folders.begin() + 1);
        redraw();
    });
    remove->click();
    QApplication::processEvents();

    const auto texts = shownTexts(*window.contentWidget());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Stems"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Mixes"), 1);
    EXPECT_LT(window.widget().height(), heightWithThree) << "the window shrinks with its content";
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "folders.add");
}

TEST_F(QtWindowGuiTest, fiveHundredRowsGrowTheWindowToTheScreenThenScroll)
{
    std::vector<std::string> folders;
    for (int i = 0; i < 500; ++i) {
        folders.push_back("Folder " + std::to_string(i));
    }
    window.setContent(preferencesLike(actions, folders));
    show();

    const int screenHeight = window.widget().screen()->availableGeometry().height();
    EXPECT_LE(window.widget().height(), screenHeight);
    EXPECT_GT(window.widget().height(), screenHeight / 2);
    EXPECT_EQ(window.widget().width(), 480);
    QScrollBar* bar = window.scrollArea().verticalScrollBar();
    EXPECT_TRUE(waitUntil([bar] { return bar->maximum() > 0; })) << "the content scrolls";
    EXPECT_NE(control("folder.Folder 499.remove"), nullptr);

    // A redraw keeps the place the user scrolled to.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    window.setContent(preferencesLike(actions, folders));
    EXPECT_TRUE(waitUntil([&] { return bar->value() == scrolled; })) << bar->value() << " != " << scrolled;
}

TEST_F(QtWindowGuiTest, pathsThatAreNotPlainTextStayOneLineAndAreShownAsTheyAre)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"~/Music/<b>bold</b>", "~/Music/<b>bold</b>"},
        {"~/Music/two\nlines", "~/Music/two\u2424lines"},
        {"~/Music/bad\xff\xfe bytes", "~/Music/bad\uFFFD\uFFFD bytes"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ViewNode path = node(ViewKind::text, c.text, "path");
        path.truncation = Truncation::middle;
        ViewNode root = stack(ViewKind::vstack, {path});
        root.fixedWidth = 480;
        window.setContent(root);
        auto* label = qobject_cast<QLabel*>(control("path"));
        ASSERT_NE(label, nullptr) << c.text;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->wordWrap());
        EXPECT_EQ(label->text().toStdString(), c.shown) << "short enough to show whole";
    }

    // Too long for the window: shortened in the middle, the whole path kept for screen readers.
    const std::string longPath = "~/" + std::string(300, 'a') + "/end.wav";
    ViewNode path = node(ViewKind::text, longPath, "path");
    path.truncation = Truncation::middle;
    ViewNode root = stack(ViewKind::vstack, {path});
    root.fixedWidth = 480;
    window.setContent(root);
    show();
    auto* label = qobject_cast<QLabel*>(control("path"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    EXPECT_TRUE(label->text().endsWith("end.wav"));
    EXPECT_EQ(label->accessibleName().toStdString(), longPath);
    EXPECT_EQ(window.widget().width(), 480);
}

TEST_F(QtWindowGuiTest, aDarkPaletteRedrawsTheColoursFromIt)
{
    ViewNode secondary = node(ViewKind::text, "No session detected", "session.none");
    secondary.color = Color::secondary;
    ViewNode root = stack(ViewKind::vstack, {secondary});
    root.fixedWidth = 480;
    window.setContent(root);
    const QColor lightText = qobject_cast<QLabel*>(control("session.none"))->palette().color(QPalette::WindowText);

    QPalette dark = window.widget().palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    window.widget().setPalette(dark);

    const QColor darkText = qobject_cast<QLabel*>(control("session.none"))->palette().color(QPalette::WindowText);
    EXPECT_GT(darkText.lightness(), 128) << "drawn again from the dark palette";
    EXPECT_GE(cc::platform::linux_backend::contrastRatio(darkText, QColor(0x20, 0x20, 0x20)), 4.5);
    EXPECT_NE(darkText.rgb(), lightText.rgb());
}

} // namespace

namespace {

// The strongest contrast any pixel of `widget` as drawn makes with `background`: what a person
// checking the contrast of a text reads off the screen.
double drawnContrast(QWidget& widget, const QColor& background)
{
    const QImage image = widget.grab().toImage();
    double strongest = 1.0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            strongest =
                std::max(strongest, cc::platform::linux_backend::contrastRatio(image.pixelColor(x, y), background));
        }
    }
    return strongest;
}

} // namespace

// The dimmer texts, as drawn, on the palettes the desktops give (their GTK themes light and
// dark, Breeze light and dark, Xfce's Greybird), not only on Qt's own.
TEST_F(QtWindowGuiTest, dimTextsReadAtFourAndAHalfToOneOnTheDesktopsPalettes)
{
    struct Case {
        const char* name;
        QColor window, text, highlight;
    };
    const Case cases[] = {
        {"Adwaita (GNOME, Cinnamon, MATE under GTK)", QColor(0xf6, 0xf5, 0xf4), QColor(0x2e, 0x34, 0x36),
         QColor(0x35, 0x84, 0xe4)},
        {"Adwaita dark", QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec), QColor(0x35, 0x84, 0xe4)},
        {"Breeze (KDE, LXQt)", QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29), QColor(0x3d, 0xae, 0xe9)},
        {"Breeze dark", QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1), QColor(0x3d, 0xae, 0xe9)},
        {"Greybird (Xfce)", QColor(0xce, 0xce, 0xce), QColor(0x3c, 0x3c, 0x3c), QColor(0x39, 0x8e, 0xe7)},
    };
    ViewNode secondary = node(ViewKind::text, "No session detected", "session.none");
    secondary.color = Color::secondary;
    ViewNode placeholder = node(ViewKind::text, "Not set", "alwaysWatch.placeholder");
    placeholder.color = Color::tertiary;
    placeholder.font = cc::platform::Font::caption;
    ViewNode root = stack(ViewKind::vstack, {secondary, placeholder});
    root.fixedWidth = 480;
    window.setContent(root);
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette = window.widget().palette();
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::WindowText, c.text);
        palette.setColor(QPalette::Highlight, c.highlight);
        window.widget().setPalette(palette);
        QApplication::processEvents();
        for (const char* identifier : {"session.none", "alwaysWatch.placeholder"}) {
            QWidget* label = control(identifier);
            ASSERT_NE(label, nullptr);
            EXPECT_GE(drawnContrast(*label, c.window), 4.5) << identifier;
        }
    }
}
