#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QIcon>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

namespace cc::platform::linux_backend {

class DBusMenuExporter;
class QtMenu;

// The tray icon as an org.kde.StatusNotifierItem of our own, for the panels that host those
// (Plasma, Xfce's tray, GNOME's AppIndicator extension, waybar): it names the theme's icon
// (IconName, with IconThemePath for a build tree) so that the panel draws it in its own
// colours, carries our pixels for a theme without it, and says it is a menu only
// (ItemIsMenu), so both clicks open the same menu, exported as com.canonical.dbusmenu and drawn
// by the panel. A host that clicks it all the same (Activate, ContextMenu) gets the menu drawn
// here, at the click; Plasma's shell, whose Activate falls back to the menu it draws when it
// fails, is answered that it did. Registered with the bus's StatusNotifierWatcher when made; gone with it.
// Main thread.
class StatusNotifierItem {
public:
    StatusNotifierItem(QtMenu& menu, std::function<void(QPoint)> openMenuAt,
                       QDBusConnection connection = QDBusConnection::sessionBus());
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Whether the item is on the bus (its name taken, its objects exported).
    bool isExported() const { return exported_; }
    const QString& serviceName() const { return service_; }

    // The theme's icon by name (empty: none) and the pixels for a host without it.
    void setIcon(const QString& themeName, const QIcon& pixels);
    // The name the panel and screen readers give the item.
    void setTitle(const QString& title);
    // Says the item is there to the watcher (again, after a new watcher appeared).
    void registerWithWatcher();

private:
    class ItemObject;

    bool handle(const QDBusMessage& message);
    void activate(const QDBusMessage& call);
    void openMenu(const QDBusMessage& call);
    QVariantMap properties() const;
    void emitSignal(const char* name);

    QDBusConnection connection_;
    std::function<void(QPoint)> openMenuAt_;
    std::unique_ptr<ItemObject> object_;
    std::unique_ptr<DBusMenuExporter> menu_;
    QString service_;
    QString iconName_;
    QIcon pixels_;
    QString title_ = QStringLiteral("Corvena Connect");
    QString iconThemePath_;
    bool exported_ = false;
};

} // namespace cc::platform::linux_backend
