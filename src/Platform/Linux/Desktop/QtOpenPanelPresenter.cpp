#include "Platform/Linux/Desktop/QtOpenPanelPresenter.h"

#include "Platform/Linux/Desktop/DialogKeys.h"
#include "Platform/Linux/Desktop/WindowTitle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QTreeView>

#include <vector>

namespace cc::platform::linux_backend {

namespace {

// Shows `message` above the dialog's own rows.
void addMessage(QFileDialog& dialog, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr) {
        return;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        p.item = grid->takeAt(i);
        placed.push_back(p);
    }
    const int columns = grid->columnCount();
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        grid->addItem(it->item, it->row + 1, it->column, it->rowSpan, it->columnSpan);
    }
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("corvena_panel_message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, columns);
}

// The portal's name for the window the chooser belongs to: the active one on X11. Wayland
// windows would need exporting first; the portal then centres its chooser on its own.
QString portalParentWindow()
{
    const QWidget* active = QApplication::activeWindow();
    if (active == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return {};
    }
    return QStringLiteral("x11:%1").arg(active->winId(), 0, 16);
}

} // namespace

QtOpenPanelPresenter::QtOpenPanelPresenter() : QtOpenPanelPresenter(QDBusConnection::sessionBus())
{
}

QtOpenPanelPresenter::QtOpenPanelPresenter(QDBusConnection bus) : portal_(std::move(bus))
{
}

OpenPanelResult QtOpenPanelPresenter::runModal(const OpenPanelOptions& options)
{
    if (auto result = portal_.runModal(options, portalParentWindow())) {
        return *std::move(result);
    }
    return runQtDialog(options);
}

OpenPanelResult QtOpenPanelPresenter::runQtDialog(const OpenPanelOptions& options)
{
    QFileDialog dialog;
    dialog.setWindowTitle(options.title.empty() ? windowTitle() : QString::fromStdString(options.title));
    dialog.setWindowModality(Qt::ApplicationModal);
    // Qt's own dialog, not the platform's: those drop the message and multiple folders.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!options.canChooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    dialog.setOption(QFileDialog::ReadOnly, !options.canCreateDirectories);
    if (options.allowsMultipleSelection) {
        // The dialog's list and detail views; its sidebar stays as it is.
        for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(dialog.findChild<QListView*>("listView")),
                                        static_cast<QAbstractItemView*>(dialog.findChild<QTreeView*>("treeView"))}) {
            if (view != nullptr) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
    }
    if (!options.prompt.empty()) {
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
    }
    if (!options.message.empty()) {
        addMessage(dialog, QString::fromStdString(options.message));
    }
    // Where no folder is given, the home folder (not the folder the app was started in).
    dialog.setDirectory(options.directoryURL ? QString::fromStdString(options.directoryURL->path()) : QDir::homePath());

    OpenPanelResult result;
    const DialogKeys keys(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return result;
    }
    result.response = modalResponseOK;
    for (const auto& path : dialog.selectedFiles()) {
        result.urls.push_back(FileUrl::fromPath(path.toStdString()));
    }
    return result;
}

} // namespace cc::platform::linux_backend
