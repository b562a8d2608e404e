// The real preferences window's tree, as the tray menu controller builds it, drawn by the Qt
// window: every symbol it names is one this backend can draw, every control is reachable and
// named, the window is 480 wide, and the texts read as the tree says.
#include "CorvenaConnect/MenuBarFixture.h"
#include "Platform/Linux/Desktop/QtViewRenderer.h"
#include "Platform/Linux/Desktop/QtWindow.h"
#include "Platform/Linux/Desktop/SymbolImages.h"

#include "Support/QtEventLoop.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

using cc::platform::ViewKind;
using cc::platform::ViewNode;
using cc::platform::linux_backend::MiddleElidedLabel;
using cc::platform::linux_backend::QtWindow;
using cc::platform::linux_backend::symbolSource;
using cc::platform::linux_backend::tintedSymbol;

void forEachNode(const ViewNode& node, const std::function<void(const ViewNode&)>& visit)
{
    visit(node);
    for (const auto& child : node.children) {
        forEachNode(child, visit);
    }
}

struct PreferencesWindowGuiTest : cc::testing_menu::MenuBarFixture {
    // Draws the controller's current tree in a Qt window and checks what every such window
    // must hold.
    void drawAndCheck()
    {
        window.setContent(tree());
        QWidget* content = window.contentWidget();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(window.widget().width(), 480);

        // Drawn from the icon theme or from the files shipped beside the app.
        const auto drawable = [](const std::string& symbol) {
            return symbolSource(symbol) != nullptr && !tintedSymbol(symbol, 16, Qt::black, 1.0).isNull();
        };
        forEachNode(tree(), [&](const ViewNode& node) {
            if (node.kind == ViewKind::symbol) {
                EXPECT_TRUE(drawable(node.text)) << "no drawing for the symbol " << node.text;
            }
            if (node.kind == ViewKind::button && !node.symbol.empty()) {
                EXPECT_TRUE(drawable(node.symbol)) << "no drawing for the symbol " << node.symbol;
            }
        });

        std::vector<std::string> texts;
        for (QWidget* widget : content->findChildren<QWidget*>()) {
            if (auto* control = qobject_cast<QAbstractButton*>(widget)) {
                EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
                EXPECT_FALSE(control->objectName().isEmpty());
                EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->objectName().toStdString();
                // What it shows, or for a symbol alone what a screen reader says.
                texts.push_back(
                    (control->text().isEmpty() ? control->accessibleName() : control->text()).toStdString());
            } else if (auto* elided = dynamic_cast<MiddleElidedLabel*>(widget)) {
                texts.push_back(elided->fullText().toStdString());
            } else if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
                texts.push_back(label->text().toStdString());
            }
        }
        EXPECT_EQ(texts, cc::doubles::readingOrder(tree()));
    }

    cc::CorvenaFolder folder(const std::string& name, const std::string& path)
    {
        return {cc::platform::Uuid::random(), name, path};
    }

    QtWindow window{"Corvena Connect"};
};

TEST_F(PreferencesWindowGuiTest, theWindowAsTheControllerBuildsItDrawsEverySymbolAndNamesEveryControl)
{
    const std::string masters = dir.makeDir("home/Dropbox/Masters").string();
    store.setCorvenaFolders({folder("Masters", masters), folder("Gone", home + "/Dropbox/Gone")});
    store.setAlwaysWatchPath(home + "/Music/Exports");
    openWindow();
    drawAndCheck();

    sessionBecomes(cc::platform::FileUrl::fromPath(home + "/Projects/Song A"));
    drawAndCheck();
}

TEST_F(PreferencesWindowGuiTest, withoutATrayTheWindowSaysSoAndItsQuitButtonAnswersCtrlQ)
{
    statusBar.available = false;
    makeManager();
    mainQueue.runUntilIdle();
    ASSERT_FALSE(windows.windows.empty()) << "no window at start without a tray";
    drawAndCheck();

    QAbstractButton* quit = nullptr;
    for (auto* control : window.contentWidget()->findChildren<QAbstractButton*>()) {
        if (control->text() == "Quit Corvena Connect") {
            quit = control;
        }
    }
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->click();
    EXPECT_EQ(application.terminations, 1);
}

// Texts take the width the controls leave them: titles on one line, a path whole where it fits
// and shortened in the middle at its real width where it does not (the whole path then in its
// tool tip and accessible description), the explanations wrapped at the window's width.
TEST_F(PreferencesWindowGuiTest, textsTakeTheWidthTheControlsLeaveThem)
{
    const std::string longPath = home + "/" + std::string(5000, 'p');
    store.setCorvenaFolders({folder("Corvena Masters", home + "/Dropbox/Corvena Masters")});
    store.setAlwaysWatchPath(home + "/Music/Exports");
    store.setProjectsRootPath(longPath);
    openWindow();
    window.setContent(tree());
    window.widget().show();
    QApplication::processEvents();
    QWidget* content = window.contentWidget();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(window.widget().width(), 480) << "a long path does not widen the window";
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        // Run again at a scale: the widths above and below are logical, the window is drawn at it.
        EXPECT_DOUBLE_EQ(window.widget().devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    if (const char* keep = std::getenv("CC_WINDOW_SHOTS")) {
        window.widget().grab().save(QString::fromUtf8(keep) + "/preferences-x"
                                    + QString::number(window.widget().devicePixelRatioF()) + ".png");
    }

    const auto label = [&](const std::string& name) {
        auto* found = content->findChild<QLabel*>(QString::fromStdString(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    forEachNode(tree(), [&](const ViewNode& node) {
        if (node.kind == ViewKind::text && node.uppercase) {
            const auto* title = label(node.identifier);
            ASSERT_NE(title, nullptr);
            EXPECT_LT(title->height(), 2 * title->fontMetrics().lineSpacing()) << node.text << " wraps";
        }
    });

    const auto* alwaysWatch = dynamic_cast<MiddleElidedLabel*>(label("alwaysWatch.path"));
    ASSERT_NE(alwaysWatch, nullptr);
    EXPECT_EQ(alwaysWatch->text(), QStringLiteral("~/Music/Exports")) << "shortened with room to spare";

    const auto* folderPath =
        dynamic_cast<MiddleElidedLabel*>(label("folder." + store.corvenaFolders()[0].id.uuidString() + ".path"));
    ASSERT_NE(folderPath, nullptr);
    EXPECT_EQ(folderPath->text(), QStringLiteral("~/Dropbox/Corvena Masters"));
    EXPECT_LT(folderPath->height(), 2 * folderPath->fontMetrics().lineSpacing()) << "a path does not wrap";

    const auto* root = dynamic_cast<MiddleElidedLabel*>(label("projectsRoot.path"));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->text().contains(QChar(0x2026))) << "a path too long is shortened";
    EXPECT_GT(root->width(), 200) << "at the width it has";
    EXPECT_LE(root->fontMetrics().horizontalAdvance(root->text()), root->width());
    const QString full = QString::fromStdString("~/" + std::string(5000, 'p'));
    EXPECT_EQ(root->toolTip(), full);
    EXPECT_EQ(root->accessibleDescription(), full);

    const auto* caption = label("header.subtitle");
    ASSERT_NE(caption, nullptr);
    EXPECT_GT(caption->width(), 300) << "the caption has the width left by the switch";
    window.widget().hide();
}

} // namespace

namespace {

void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &up);
}

} // namespace

// Tab runs through the window top to bottom, as the window was opened and redrawn (a change
// notice while it is open draws it afresh), and comes round to the top. The first press shows
// the focus on the top control (Shift+Tab: the bottom one), wherever opening put it unseen.
TEST_F(PreferencesWindowGuiTest, tabRunsTopToBottomAndTheFirstPressShowsTheFocus)
{
    store.setCorvenaFolders({folder("Masters", dir.makeDir("Masters").string())});
    store.setAlwaysWatchPath(dir.makeDir("Exports").string());
    openWindow();
    const auto row = "folder." + store.corvenaFolders()[0].id.uuidString() + ".remove";
    const std::vector<std::string> order = {"launchAtLogin",      "addFolders",          row,
                                            "projectsRoot.clear", "projectsRoot.choose", "alwaysWatch.clear",
                                            "alwaysWatch.choose", "setUpHotkey"};
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
        QtWindow opened{"Corvena Connect"};
        opened.setContent(tree());
        opened.makeKeyAndOrderFront();
        ASSERT_TRUE(cc::testsupport::waitUntil([&opened] { return opened.widget().isActiveWindow(); }));
        store.setProjectsRootPath(dir.makeDir("Projects").string()); // a redraw while open
        mainQueue.runUntilIdle();
        opened.setContent(tree());
        QApplication::processEvents();

        std::vector<std::string> reached;
        for (std::size_t i = 0; i < order.size() + 2; ++i) {
            QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &opened.widget();
            pressKey(target, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr) << "Tab " << i + 1 << " left the focus nowhere";
            reached.push_back(focused->objectName().toStdString());
            if (i == 0) {
                EXPECT_TRUE(opened.widget().testAttribute(Qt::WA_KeyboardFocusChange))
                    << "the first press leaves the focus undrawn";
            }
        }
        std::vector<std::string> expected = order;
        if (!forward) {
            std::reverse(expected.begin(), expected.end());
        }
        expected.push_back(expected[0]);
        expected.push_back(expected[1]);
        EXPECT_EQ(reached, expected);
        store.setProjectsRootPath(std::nullopt);
        mainQueue.runUntilIdle();
    }
}
