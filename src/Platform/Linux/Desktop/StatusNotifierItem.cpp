#include "Platform/Linux/Desktop/StatusNotifierItem.h"

#include "Platform/Linux/Desktop/DBusMenuExporter.h"
#include "Platform/Linux/Desktop/DBusProperties.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <iterator>
#include <utility>

#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* menuPath = "/MenuBar";
constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* plasmaShellService = "org.kde.plasmashell";

// One picture of an icon as the item gives it: (iiay), ARGB32 in network byte order.
struct DBusIconPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// The tool tip: (sa(iiay)ss) — icon name, pictures, title, text.
struct DBusToolTip {
    QString iconName;
    QList<DBusIconPixmap> pixmaps;
    QString title;
    QString text;
};

} // namespace

} // namespace cc::platform::linux_backend

Q_DECLARE_METATYPE(cc::platform::linux_backend::DBusIconPixmap)
Q_DECLARE_METATYPE(cc::platform::linux_backend::DBusToolTip)

namespace cc::platform::linux_backend {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusIconPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusIconPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

QList<DBusIconPixmap> iconPixmaps(const QIcon& icon)
{
    QList<DBusIconPixmap> pixmaps;
    if (icon.isNull()) {
        return pixmaps;
    }
    // The host takes each picture as so many of its own pixels: they are drawn at one device
    // pixel per pixel, whatever the scale of our screens (a desktop whose font resolution is not
    // 96 dpi scales it by a fraction, and the pictures would come out a pixel or two too large).
    for (const int size : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull() || image.width() != size) {
            continue;
        }
        DBusIconPixmap pixmap{image.width(), image.height(), {}};
        pixmap.bytes.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                *out++ = qToBigEndian(line[x]);
            }
        }
        pixmaps.push_back(std::move(pixmap));
    }
    return pixmaps;
}

// The icons beside the executable (`../share/icons`, in a build tree as once installed),
// where the panel finds the theme's icon by name; empty where there are none.
QString iconsBesideExecutable()
{
    const QString icons = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons");
    return QFileInfo(icons).isDir() ? QDir(icons).canonicalPath() : QString();
}

QString introspection()
{
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierItem\">"
        "<property name=\"Category\" type=\"s\" access=\"read\"/>"
        "<property name=\"Id\" type=\"s\" access=\"read\"/>"
        "<property name=\"Title\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
        "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
        "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
        "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
        "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"ProvideXdgActivationToken\"><arg name=\"token\" type=\"s\" direction=\"in\"/></method>"
        "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
        "<signal name=\"NewOverlayIcon\"/><signal name=\"NewToolTip\"/>"
        "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
        "</interface>");
}

} // namespace

class StatusNotifierItem::ItemObject final : public QDBusVirtualObject {
public:
    explicit ItemObject(StatusNotifierItem& item) : item_(item) {}

    QString introspect(const QString&) const override { return introspection(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override { return item_.handle(message); }

private:
    StatusNotifierItem& item_;
};

StatusNotifierItem::StatusNotifierItem(QtMenu& menu, std::function<void(QPoint)> openMenuAt, QDBusConnection connection)
    : connection_(std::move(connection))
    , openMenuAt_(std::move(openMenuAt))
    , object_(std::make_unique<ItemObject>(*this))
    , iconThemePath_(iconsBesideExecutable())
{
    qDBusRegisterMetaType<DBusIconPixmap>();
    qDBusRegisterMetaType<QList<DBusIconPixmap>>();
    qDBusRegisterMetaType<DBusToolTip>();
    if (!connection_.isConnected()) {
        return;
    }
    menu_ = std::make_unique<DBusMenuExporter>(menu, connection_, QString::fromLatin1(menuPath));
    // The well-known name StatusNotifierItem hosts expect of an item; the watcher is told it.
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
    exported_ = menu_->isExported() && connection_.registerVirtualObject(QString::fromLatin1(itemPath), object_.get())
        && connection_.registerService(service_);
    if (exported_) {
        registerWithWatcher();
    }
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (connection_.isConnected()) {
        // Gives up the name first: the watcher then drops the item from the panel.
        connection_.unregisterService(service_);
        connection_.unregisterObject(QString::fromLatin1(itemPath));
    }
}

void StatusNotifierItem::registerWithWatcher()
{
    if (!exported_) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath), QString::fromLatin1(watcherService),
        QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    connection_.call(call, QDBus::NoBlock);
}

void StatusNotifierItem::setIcon(const QString& themeName, const QIcon& pixels)
{
    iconName_ = themeName;
    pixels_ = pixels;
    emitSignal("NewIcon");
}

void StatusNotifierItem::setTitle(const QString& title)
{
    if (title == title_) {
        return;
    }
    title_ = title;
    emitSignal("NewTitle");
    emitSignal("NewToolTip");
}

void StatusNotifierItem::emitSignal(const char* name)
{
    if (exported_) {
        connection_.send(QDBusMessage::createSignal(QString::fromLatin1(itemPath), QString::fromLatin1(itemInterface),
                                                    QString::fromLatin1(name)));
    }
}

QVariantMap StatusNotifierItem::properties() const
{
    const QList<DBusIconPixmap> pixmaps = iconPixmaps(pixels_);
    return {
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"), QStringLiteral("corvena-connect")},
        {QStringLiteral("Title"), title_},
        {QStringLiteral("Status"), QStringLiteral("Active")},
        {QStringLiteral("WindowId"), 0},
        {QStringLiteral("IconThemePath"), iconThemePath_},
        {QStringLiteral("IconName"), iconName_},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps)},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(QList<DBusIconPixmap>())},
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(QList<DBusIconPixmap>())},
        {QStringLiteral("AttentionMovieName"), QString()},
        {QStringLiteral("ToolTip"), QVariant::fromValue(DBusToolTip{iconName_, {}, title_, {}})},
        {QStringLiteral("ItemIsMenu"), true},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(menuPath)))},
    };
}

bool StatusNotifierItem::handle(const QDBusMessage& message)
{
    // The item's members and the arguments each takes.
    static const std::pair<const char*, const char*> methods[] = {
        {"ContextMenu", "ii"},
        {"Activate", "ii"},
        {"SecondaryActivate", "ii"},
        {"Scroll", "is"},
        {"ProvideXdgActivationToken", "s"},
    };
    const QString interface = message.interface();
    const QString member = message.member();
    if (interface == QLatin1String("org.freedesktop.DBus.Introspectable")
        || (interface.isEmpty() && member == QLatin1String("Introspect"))) {
        answerIntrospectCall(message, connection_, introspection());
        return true;
    }
    if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
        answerPropertiesCall(message, connection_, properties());
        return true;
    }
    if (!interface.isEmpty() && interface != QLatin1String(itemInterface)) {
        return false;
    }
    const auto* method = std::find_if(std::begin(methods), std::end(methods),
                                      [&](const auto& known) { return member == QLatin1String(known.first); });
    if (method == std::end(methods)) {
        return false;
    }
    if (!takesArguments(message, connection_, method->second)) {
        return true;
    }
    if (member == QLatin1String("Activate")) {
        activate(message);
        return true;
    }
    connection_.send(message.createReply());
    // A host without the exported menu asks for ours: the menu, where it was clicked.
    if (member == QLatin1String("ContextMenu")) {
        openMenu(message);
    }
    return true;
}

void StatusNotifierItem::activate(const QDBusMessage& call)
{
    // Some hosts send Activate for a left click though the item says it is a menu. Plasma's
    // shell, told that activating failed, opens the menu it draws from the exported one, as on
    // a right click: it is told so. The others (MATE, LXQt, Cinnamon) do nothing more: they get
    // the menu drawn here. Who is calling is asked of the bus, without waiting.
    QDBusMessage owner =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner << QString::fromLatin1(plasmaShellService);
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(owner, 1000), object_.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, object_.get(),
                     [this, call](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QString> reply = *finished;
                         if (!reply.isError() && reply.value() == call.service()) {
                             connection_.send(call.createErrorReply(
                                 QDBusError::NotSupported, QStringLiteral("The item is a menu: open its menu")));
                             return;
                         }
                         connection_.send(call.createReply());
                         openMenu(call);
                     });
}

void StatusNotifierItem::openMenu(const QDBusMessage& call)
{
    const QVariantList arguments = call.arguments();
    if (openMenuAt_) {
        openMenuAt_(QPoint(arguments.value(0).toInt(), arguments.value(1).toInt()));
    }
}

} // namespace cc::platform::linux_backend
