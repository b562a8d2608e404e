// The peer of the tray benchmarks: a minimal Qt tray app, a tray icon with a seven-row menu
// and nothing else (Qt Widgets only, no other library of the app).
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    for (const char* row :
         {"No session detected", "", "-", "Preferences\u2026", "Check for Updates\u2026", "-", "Quit"}) {
        if (row[0] == '-') {
            menu.addSeparator();
        } else {
            menu.addAction(QString::fromUtf8(row));
        }
    }
    QSystemTrayIcon icon(QApplication::style()->standardIcon(QStyle::SP_MediaPlay));
    icon.setContextMenu(&menu);
    icon.show();
    return QApplication::exec();
}
