#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include <QAction>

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

    // The most events one EventGroup call may carry.
    static constexpr std::size_t maxEventsInGroup = 256;

    bool isExported() const { return exported_; }
    const QString& path() const { return path_; }

    // The rows as they are exported now, in order (the root not included).
    std::vector<ExportedMenuRow> rows();

private:
    class MenuObject;
    class ChangeWatcher;

    // Answers a call to the menu's object; false for a member it does not have.
    bool handle(const QDBusMessage& message);
    void reply(const QDBusMessage& call, const QVariantList& values);
    void refuse(const QDBusMessage& call, const QString& text);
    // The members, each given a call whose arguments have the member's types.
    void getLayout(const QDBusMessage& call);
    void getGroupProperties(const QDBusMessage& call);
    void getProperty(const QDBusMessage& call);
    void event(const QDBusMessage& call);
    void eventGroup(const QDBusMessage& call);
    void aboutToShow(const QDBusMessage& call);
    void aboutToShowGroup(const QDBusMessage& call);
    // A row chosen in the host's menu; false for a row that does not exist.
    bool choose(int id, const QString& event);
    // Refreshes the rows before the host shows the menu (the root among `ids`); true when
    // they changed.
    bool prepareToShow(const QList<int>& ids);
    int idOf(QAction* action);
    QAction* actionFor(int id) const;
    QVariantMap propertiesOf(QAction* action) const;
    // Notes a change of the rows; they are looked at on the next turn of the event loop.
    void changed();
    // Tells the hosts what changed in the rows since they were last told (the layout's new
    // revision, the rows' changed properties); false, and nothing sent, when nothing did.
    bool refresh();
    void announceProperties(const std::vector<ExportedMenuRow>& now);

    QtMenu& menu_;
    QDBusConnection connection_;
    QString path_;
    std::unique_ptr<MenuObject> object_;
    std::unique_ptr<ChangeWatcher> watcher_;
    std::map<QAction*, int> ids_;
    std::vector<ExportedMenuRow> announced_; // the rows as the hosts were last told them
    std::vector<QPointer<QAction>> chosen_; // rows clicked in this turn, each once
    int nextId_ = 1;
    unsigned revision_ = 1;
    bool announcing_ = false;
    bool exported_ = false;
};

} // namespace cc::platform::linux_backend
