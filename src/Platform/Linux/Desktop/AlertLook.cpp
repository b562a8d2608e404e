#include "Platform/Linux/Desktop/AlertLook.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPixmap>
#include <QSpacerItem>

#include <algorithm>

namespace cc::platform::linux_backend {

namespace {

constexpr int iconSize = 64;
// What a title bar takes besides the title: its buttons (close, and whatever the window
// manager adds) and its margins, with room to spare for a bold title font.
constexpr int titleBarRoom = 160;
constexpr int narrowestAlert = 320;

QMessageBox::Icon standardIcon(const std::optional<AlertStyle>& style)
{
    switch (style.value_or(AlertStyle::warning)) { // an alert's style is warning unless set
    case AlertStyle::warning:
        return QMessageBox::Warning;
    case AlertStyle::informational:
        return QMessageBox::Information;
    case AlertStyle::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void setAlertTitle(QMessageBox& box, const QString& title)
{
    box.setWindowTitle(title);
    // A message box sizes itself from its layout and ignores a minimum width: a spacer across
    // the layout's columns widens the layout instead.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int wanted = std::max(narrowestAlert, QFontMetrics(titleFont).horizontalAdvance(title) + titleBarRoom);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      std::max(1, grid->columnCount()));
    }
}

void setAlertIcon(QMessageBox& box, const std::optional<Image>& image, const std::optional<AlertStyle>& style)
{
    if (image) {
        const QPixmap pixmap(QString::fromStdString(image->filePath));
        if (!pixmap.isNull()) {
            box.setIconPixmap(pixmap.scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return;
        }
    }
    if (const QIcon appIcon = QApplication::windowIcon(); !appIcon.isNull()) {
        box.setIconPixmap(appIcon.pixmap(iconSize, iconSize));
        return;
    }
    box.setIcon(standardIcon(style));
}

} // namespace cc::platform::linux_backend
