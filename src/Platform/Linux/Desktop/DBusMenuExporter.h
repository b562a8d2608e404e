#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <vector>

class QAction;

namespace cc::platform::linux_backend {

class QtMenu;

// One row as a com.canonical.dbusmenu host is given it.
struct ExportedMenuRow {
    int id = 0;
    QVariantMap properties;
};

// A label for a dbusmenu host: an underscore marks a mnemonic there, so the text's own are
// doubled.
QString dbusMenuLabel(const QString& text);

// The tray menu as com.canonical.dbusmenu, the menu a StatusNotifierItem host draws itself:
// the rows in order with their labels, enabled and visible states (no key hints: a menu the
// panel draws holds the panel's keyboard, not ours). A row whose attributed title starts with a
// coloured run (the session's dot) shows that run as its icon, in its colour, and the rest as
// its label; such a row is not drawn greyed out, and choosing it does nothing. The host's
// "clicked" runs the row's action after the answer has gone; its AboutToShow refreshes the
// rows first, as opening the menu drawn here does. Main thread.
class DBusMenuExporter {
public:
    DBusMenuExporter(QtMenu& menu, QDBusConnection connection, QString path);
    ~DBusMenuExporter();
    DBusMenuExporter(const DBusMenuExporter&) = delete;
    DBusMenuExporter& operator=(const DBusMenuExporter&) = delete;

    bool isExported() const { return exported_; }
    const QString& path() const { return path_; }

    // The rows as they are exported now, in order (the root not included).
    std::vector<ExportedMenuRow> rows();

private:
    class MenuObject;
    class ChangeWatcher;

    bool handle(const QDBusMessage& message);
    int idOf(QAction* action);
    QAction* actionFor(int id) const;
    QVariantMap propertiesOf(QAction* action) const;
    void changed();
    void announce();

    QtMenu& menu_;
    QDBusConnection connection_;
    QString path_;
    std::unique_ptr<MenuObject> object_;
    std::unique_ptr<ChangeWatcher> watcher_;
    std::map<QAction*, int> ids_;
    int nextId_ = 1;
    unsigned revision_ = 1;
    bool announcing_ = false;
    bool exported_ = false;
};

} // namespace cc::platform::linux_backend
