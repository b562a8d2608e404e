#include "Platform/Linux/Desktop/QtOpenPanelPresenter.h"

#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"

#include "Support/ModalDialogDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <functional>

using cc::platform::FileUrl;
using cc::platform::OpenPanelOptions;
using cc::platform::OpenPanelResult;
using cc::platform::linux_backend::QtOpenPanelPresenter;

namespace {

// Runs the dialog and lets `act` answer it once it is the active modal dialog.
OpenPanelResult runAndAct(const OpenPanelOptions& options, const std::function<void(QFileDialog&)>& act)
{
    cc::testsupport::ModalDialogDriver driver(cc::testsupport::actOn<QFileDialog>(act));
    // Qt's own dialog: no bus, so no desktop portal is asked.
    const auto response = QtOpenPanelPresenter(QDBusConnection(QStringLiteral("none"))).runModal(options);
    EXPECT_TRUE(driver.acted());
    return response;
}

// Presses the dialog's confirm button.
void confirm(QFileDialog& dialog)
{
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    for (auto* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            ASSERT_TRUE(button->isEnabled());
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no confirm button";
}

OpenPanelOptions folderChooser(const cc::testsupport::TempDir& temp)
{
    OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.prompt = "Use This Folder";
    options.message = "Choose or create a folder for this Corvena project.";
    options.title = "Choose Project Folder";
    options.directoryURL = FileUrl::fromPath(temp.str());
    return options;
}

} // namespace

TEST(QtOpenPanelPresenter, FolderChooserShowsItsTextsAndStartsInTheGivenFolder)
{
    cc::testsupport::TempDir temp;
    const auto album = temp.makeDir("Album");
    QString title, accept, message, directory;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool foldersOnly = false;
    bool readOnly = true;
    const auto result = runAndAct(folderChooser(temp), [&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        accept = dialog.labelText(QFileDialog::Accept);
        message = dialog.findChild<QLabel*>(QStringLiteral("corvena_panel_message"))->text();
        directory = dialog.directory().absolutePath();
        mode = dialog.fileMode();
        foldersOnly = dialog.testOption(QFileDialog::ShowDirsOnly);
        readOnly = dialog.testOption(QFileDialog::ReadOnly);
        dialog.selectFile(QString::fromStdString(album.string()));
        confirm(dialog);
    });
    EXPECT_EQ(title, "Choose Project Folder");
    EXPECT_EQ(accept, "Use This Folder");
    EXPECT_EQ(message, "Choose or create a folder for this Corvena project.");
    EXPECT_EQ(directory, QString::fromStdString(temp.str()));
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_TRUE(foldersOnly);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(result.response, 1);
    ASSERT_EQ(result.urls.size(), 1U);
    EXPECT_EQ(result.urls[0].path(), album.string());
}

TEST(QtOpenPanelPresenter, CancelAnswersNothing)
{
    cc::testsupport::TempDir temp;
    const auto result = runAndAct(folderChooser(temp), [](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(result.response, 0);
    EXPECT_TRUE(result.urls.empty());
}

TEST(QtOpenPanelPresenter, SeveralFoldersCanBeChosenAtOnce)
{
    cc::testsupport::TempDir temp;
    temp.makeDir("A");
    temp.makeDir("B");
    auto options = folderChooser(temp);
    options.allowsMultipleSelection = true;
    options.canCreateDirectories = false;
    bool extended = false;
    bool readOnly = false;
    const auto result = runAndAct(options, [&](QFileDialog& dialog) {
        auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
        auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        extended = list != nullptr && tree != nullptr && list->selectionMode() == QAbstractItemView::ExtendedSelection
            && tree->selectionMode() == QAbstractItemView::ExtendedSelection;
        readOnly = dialog.testOption(QFileDialog::ReadOnly);
        // Wait for the folder's entries, select both through the view as a user would, accept.
        auto* model = qobject_cast<QFileSystemModel*>(list->model());
        ASSERT_NE(model, nullptr);
        const QModelIndex root = list->rootIndex();
        ASSERT_TRUE(cc::testsupport::waitUntil([&] { return model->rowCount(root) == 2; }));
        list->selectionModel()->select(QItemSelection(model->index(0, 0, root), model->index(1, 0, root)),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        confirm(dialog);
    });
    EXPECT_TRUE(extended);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(result.response, 1);
    std::vector<std::string> chosen;
    for (const auto& url : result.urls) {
        chosen.push_back(FileUrl::fromPath(url.path()).lastPathComponent());
    }
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::string>{"A", "B"}));
}

// The chooser follows the same key rules as the alerts: a key held down or released after it was
// pressed in another window answers nothing; Return pressed and released in it chooses, Escape
// pressed and released cancels.
TEST(QtOpenPanelPresenter, OnlyAKeyPressedAndReleasedInTheChooserAnswersIt)
{
    cc::testsupport::TempDir temp;
    const auto send = [](QFileDialog& dialog, QEvent::Type type, int key, bool repeat) {
        QWidget* focus = QApplication::focusWidget();
        QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(focus != nullptr && dialog.isAncestorOf(focus) ? focus : &dialog, &event);
    };
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        bool stayedOpen = false;
        const auto result = runAndAct(folderChooser(temp), [&](QFileDialog& dialog) {
            send(dialog, QEvent::KeyRelease, key, false);
            for (int i = 0; i < 3; ++i) {
                send(dialog, QEvent::KeyRelease, key, true);
                send(dialog, QEvent::KeyPress, key, true);
            }
            send(dialog, QEvent::KeyPress, key, false);
            stayedOpen = dialog.isVisible();
            send(dialog, QEvent::KeyRelease, key, false);
        });
        EXPECT_TRUE(stayedOpen);
        if (key == Qt::Key_Return) {
            EXPECT_EQ(result.response, cc::platform::modalResponseOK);
            ASSERT_EQ(result.urls.size(), 1U);
            EXPECT_EQ(result.urls[0].path(), temp.str());
        } else {
            EXPECT_NE(result.response, cc::platform::modalResponseOK);
        }
    }
}
