#include "Platform/Linux/Desktop/DBusMenuExporter.h"

#include "Platform/Linux/Desktop/DBusProperties.h"
#include "Platform/Linux/Desktop/QtMenu.h"

#include <QAction>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace cc::platform::linux_backend {

namespace {

constexpr const char* menuInterface = "com.canonical.dbusmenu";

// A node of the layout GetLayout answers: (ia{sv}av), each child a variant holding a node.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    std::vector<DBusMenuLayout> children;
};

// One row's properties as GetGroupProperties answers them: (ia{sv}).
struct DBusMenuRowProperties {
    int id = 0;
    QVariantMap properties;
};

// The names of the properties a row no longer has, as ItemsPropertiesUpdated tells them: (ias).
struct DBusMenuRemovedProperties {
    int id = 0;
    QStringList names;
};

} // namespace

} // namespace cc::platform::linux_backend

Q_DECLARE_METATYPE(cc::platform::linux_backend::DBusMenuLayout)
Q_DECLARE_METATYPE(cc::platform::linux_backend::DBusMenuRowProperties)
Q_DECLARE_METATYPE(cc::platform::linux_backend::DBusMenuRemovedProperties)

namespace cc::platform::linux_backend {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const auto& child : layout.children) {
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout)
{
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    layout.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        layout.children.push_back(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuRowProperties& row)
{
    argument.beginStructure();
    argument << row.id << row.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuRowProperties& row)
{
    argument.beginStructure();
    argument >> row.id >> row.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuRemovedProperties& row)
{
    argument.beginStructure();
    argument << row.id << row.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuRemovedProperties& row)
{
    argument.beginStructure();
    argument >> row.id >> row.names;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    qDBusRegisterMetaType<DBusMenuRemovedProperties>();
    qDBusRegisterMetaType<QList<DBusMenuRemovedProperties>>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuRowProperties>();
    qDBusRegisterMetaType<QList<DBusMenuRowProperties>>();
}

QVariantMap namedProperties(const QVariantMap& properties, const QStringList& names)
{
    if (names.isEmpty()) {
        return properties;
    }
    QVariantMap chosen;
    for (const auto& name : names) {
        if (properties.contains(name)) {
            chosen.insert(name, properties.value(name));
        }
    }
    return chosen;
}

// The leading run of an attributed title (a dot) as a small picture in its colour, PNG-encoded.
QByteArray runBadge(const ColoredRun& run)
{
    const QString text = QString::fromStdString(run.text).trimmed();
    const int size = 16;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = QGuiApplication::font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(titleColor(run.color));
        painter.drawText(image.rect(), Qt::AlignCenter, text);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Whether a row's title starts with a run of its own colour that the host can show as an icon.
bool hasBadge(const QtMenuItem* item)
{
    return item != nullptr && item->label() != nullptr && item->runs().size() > 1
        && item->runs().front().color != TitleColor::menu
        && !QString::fromStdString(item->runs().front().text).trimmed().isEmpty();
}

QString introspection()
{
    return QStringLiteral(
        "<interface name=\"com.canonical.dbusmenu\">"
        "<property name=\"Version\" type=\"u\" access=\"read\"/>"
        "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
        "<method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
        "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
        "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>"
        "<method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
        "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>"
        "<method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"name\" direction=\"in\"/><arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
        "<method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"eventId\" direction=\"in\"/><arg type=\"v\" name=\"data\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>"
        "<method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
        "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
        "<method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>"
        "<method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
        "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
        "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
        "<signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\" name=\"updatedProps\"/>"
        "<arg type=\"a(ias)\" name=\"removedProps\"/></signal>"
        "<signal name=\"LayoutUpdated\"><arg type=\"u\" name=\"revision\"/><arg type=\"i\" name=\"parent\"/></signal>"
        "<signal name=\"ItemActivationRequested\"><arg type=\"i\" name=\"id\"/><arg type=\"u\" name=\"timestamp\"/>"
        "</signal>"
        "</interface>");
}

// The ids a method was given as `ai`: QtDBus hands them over as a list or as an argument.
QList<int> idList(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<QList<int>>(value);
    }
    return value.value<QList<int>>();
}

} // namespace

QString dbusMenuLabel(const QString& text)
{
    QString label = text;
    label.replace(QLatin1Char('_'), QStringLiteral("__"));
    return label;
}

class DBusMenuExporter::MenuObject final : public QDBusVirtualObject {
public:
    explicit MenuObject(DBusMenuExporter& exporter) : exporter_(exporter) {}

    QString introspect(const QString&) const override { return introspection(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        return exporter_.handle(message);
    }

private:
    DBusMenuExporter& exporter_;
};

// Tells the exporter of rows added, removed or changed in the menu.
class DBusMenuExporter::ChangeWatcher final : public QObject {
public:
    ChangeWatcher(DBusMenuExporter& exporter, QObject& menu) : exporter_(exporter) { menu.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ActionAdded:
        case QEvent::ActionRemoved:
        case QEvent::ActionChanged:
            exporter_.changed();
            break;
        default:
            break;
        }
        return false;
    }

private:
    DBusMenuExporter& exporter_;
};

DBusMenuExporter::DBusMenuExporter(QtMenu& menu, QDBusConnection connection, QString path)
    : menu_(menu)
    , connection_(std::move(connection))
    , path_(std::move(path))
    , object_(std::make_unique<MenuObject>(*this))
    , watcher_(std::make_unique<ChangeWatcher>(*this, menu.menu()))
{
    registerTypes();
    menu_.setChangeHandler([this] { changed(); });
    exported_ = connection_.isConnected() && connection_.registerVirtualObject(path_, object_.get());
}

DBusMenuExporter::~DBusMenuExporter()
{
    menu_.setChangeHandler({});
    if (exported_) {
        connection_.unregisterObject(path_);
    }
}

int DBusMenuExporter::idOf(QAction* action)
{
    const auto [place, added] = ids_.try_emplace(action, nextId_);
    if (added) {
        ++nextId_;
    }
    return place->second;
}

QAction* DBusMenuExporter::actionFor(int id) const
{
    const auto actions = menu_.menu().actions();
    for (const auto& [action, known] : ids_) {
        if (known == id && actions.contains(action)) {
            return action;
        }
    }
    return nullptr;
}

QVariantMap DBusMenuExporter::propertiesOf(QAction* action) const
{
    QVariantMap properties;
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        const QtMenuItem* item = menu_.item(action);
        QString text = action->text();
        bool enabled = action->isEnabled();
        if (hasBadge(item)) {
            properties.insert(QStringLiteral("icon-data"), runBadge(item->runs().front()));
            text.clear();
            for (std::size_t i = 1; i < item->runs().size(); ++i) {
                text += QString::fromStdString(item->runs()[i].text);
            }
            // Shows a state in colour: drawn as a row of the menu, not greyed out.
            enabled = true;
        }
        // What a screen reader says for the row, given for every row: hosts built on
        // libdbusmenu-gtk (xapp's among them) name a row after its label once, when they first read
        // it, and rename it only when this changes, so a row whose text changes later (the last
        // copy's, empty until then) would keep being read out as it first was.
        properties.insert(QStringLiteral("accessible-desc"), action->text());
        properties.insert(QStringLiteral("label"), dbusMenuLabel(text));
        if (!enabled) {
            properties.insert(QStringLiteral("enabled"), false);
        }
    }
    if (!action->isVisible()) {
        properties.insert(QStringLiteral("visible"), false);
    }
    return properties;
}

std::vector<ExportedMenuRow> DBusMenuExporter::rows()
{
    std::vector<ExportedMenuRow> rows;
    for (QAction* action : menu_.menu().actions()) {
        rows.push_back({idOf(action), propertiesOf(action)});
    }
    return rows;
}

void DBusMenuExporter::changed()
{
    if (!announcing_) {
        announcing_ = true;
        // One look at the rows for the changes of one turn of the event loop.
        QTimer::singleShot(0, object_.get(), [this] {
            announcing_ = false;
            refresh();
        });
    }
}

bool DBusMenuExporter::refresh()
{
    std::vector<ExportedMenuRow> now = rows();
    const auto same = [](const ExportedMenuRow& a, const ExportedMenuRow& b) {
        return a.id == b.id && a.properties == b.properties;
    };
    if (std::equal(now.begin(), now.end(), announced_.begin(), announced_.end(), same)) {
        return false;
    }
    ++revision_;
    const bool sameRows = std::equal(now.begin(), now.end(), announced_.begin(), announced_.end(),
                                     [](const auto& a, const auto& b) { return a.id == b.id; });
    if (exported_ && sameRows) {
        announceProperties(now);
    }
    announced_ = std::move(now);
    if (exported_) {
        QDBusMessage signal =
            QDBusMessage::createSignal(path_, QString::fromLatin1(menuInterface), QStringLiteral("LayoutUpdated"));
        signal << revision_ << 0;
        connection_.send(signal);
    }
    return true;
}

void DBusMenuExporter::announceProperties(const std::vector<ExportedMenuRow>& now)
{
    // Hosts that keep the rows they drew (GNOME's AppIndicator extension) follow these, not
    // the layout's revision. A property a row no longer has is named as removed, and given
    // its default value where it has one, for hosts that only read the updated ones.
    const QVariantMap defaults = {{QStringLiteral("visible"), true}, {QStringLiteral("enabled"), true}};
    QList<DBusMenuRowProperties> updated;
    QList<DBusMenuRemovedProperties> removed;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const QVariantMap& before = announced_[i].properties;
        const QVariantMap& after = now[i].properties;
        if (before == after) {
            continue;
        }
        QVariantMap changed;
        QStringList gone;
        for (auto property = after.begin(); property != after.end(); ++property) {
            if (before.value(property.key()) != property.value()) {
                changed.insert(property.key(), property.value());
            }
        }
        for (auto property = before.begin(); property != before.end(); ++property) {
            if (!after.contains(property.key())) {
                gone << property.key();
                if (defaults.contains(property.key())) {
                    changed.insert(property.key(), defaults.value(property.key()));
                }
            }
        }
        if (!changed.isEmpty()) {
            updated.push_back({now[i].id, changed});
        }
        if (!gone.isEmpty()) {
            removed.push_back({now[i].id, gone});
        }
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(path_, QString::fromLatin1(menuInterface), QStringLiteral("ItemsPropertiesUpdated"));
    signal << QVariant::fromValue(updated) << QVariant::fromValue(removed);
    connection_.send(signal);
}

namespace {

// The members of com.canonical.dbusmenu and the arguments each takes.
struct MenuMethod {
    const char* member;
    const char* signature;
    void (DBusMenuExporter::*answer)(const QDBusMessage&);
};

} // namespace

bool DBusMenuExporter::handle(const QDBusMessage& message)
{
    static const MenuMethod methods[] = {
        {"GetLayout", "iias", &DBusMenuExporter::getLayout},
        {"GetGroupProperties", "aias", &DBusMenuExporter::getGroupProperties},
        {"GetProperty", "is", &DBusMenuExporter::getProperty},
        {"Event", "isvu", &DBusMenuExporter::event},
        {"EventGroup", "a(isvu)", &DBusMenuExporter::eventGroup},
        {"AboutToShow", "i", &DBusMenuExporter::aboutToShow},
        {"AboutToShowGroup", "ai", &DBusMenuExporter::aboutToShowGroup},
    };
    const QString interface = message.interface();
    const QString member = message.member();
    if (interface == QLatin1String("org.freedesktop.DBus.Introspectable")
        || (interface.isEmpty() && member == QLatin1String("Introspect"))) {
        answerIntrospectCall(message, connection_, introspection());
        return true;
    }
    if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
        answerPropertiesCall(
            message, connection_,
            {{QStringLiteral("Version"), 3U},
             {QStringLiteral("TextDirection"),
              QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr")},
             {QStringLiteral("Status"), QStringLiteral("normal")},
             {QStringLiteral("IconThemePath"), QStringList()}});
        return true;
    }
    if (!interface.isEmpty() && interface != QLatin1String(menuInterface)) {
        return false;
    }
    for (const auto& method : methods) {
        if (member == QLatin1String(method.member)) {
            if (takesArguments(message, connection_, method.signature)) {
                (this->*method.answer)(message);
            }
            return true;
        }
    }
    return false;
}

void DBusMenuExporter::reply(const QDBusMessage& call, const QVariantList& values)
{
    connection_.send(call.createReply(values));
}

void DBusMenuExporter::refuse(const QDBusMessage& call, const QString& text)
{
    connection_.send(call.createErrorReply(QDBusError::InvalidArgs, text));
}

void DBusMenuExporter::getLayout(const QDBusMessage& call)
{
    const QVariantList arguments = call.arguments();
    const int parent = arguments.value(0).toInt();
    const int depth = arguments.value(1).toInt();
    const QStringList names = arguments.value(2).toStringList();
    DBusMenuLayout layout;
    if (parent == 0) {
        layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        if (depth != 0) {
            for (const auto& row : rows()) {
                layout.children.push_back({row.id, namedProperties(row.properties, names), {}});
            }
        }
    } else if (QAction* action = actionFor(parent)) {
        layout.id = parent;
        layout.properties = namedProperties(propertiesOf(action), names);
    } else {
        refuse(call, QStringLiteral("No such row: ") + QString::number(parent));
        return;
    }
    reply(call, {revision_, QVariant::fromValue(layout)});
}

void DBusMenuExporter::getGroupProperties(const QDBusMessage& call)
{
    const QVariantList arguments = call.arguments();
    const QList<int> ids = idList(arguments.value(0));
    const QStringList names = arguments.value(1).toStringList();
    QList<DBusMenuRowProperties> answer;
    for (const auto& row : rows()) {
        if (ids.isEmpty() || ids.contains(row.id)) {
            answer.push_back({row.id, namedProperties(row.properties, names)});
        }
    }
    reply(call, {QVariant::fromValue(answer)});
}

void DBusMenuExporter::getProperty(const QDBusMessage& call)
{
    const QVariantList arguments = call.arguments();
    QAction* action = actionFor(arguments.value(0).toInt());
    const QString name = arguments.value(1).toString();
    const QVariantMap properties = action != nullptr ? propertiesOf(action) : QVariantMap();
    if (!properties.contains(name)) {
        refuse(call, QStringLiteral("No such property: ") + name);
        return;
    }
    reply(call, {QVariant::fromValue(QDBusVariant(properties.value(name)))});
}

bool DBusMenuExporter::choose(int id, const QString& event)
{
    QAction* action = actionFor(id);
    if (action == nullptr) {
        return false;
    }
    const QtMenuItem* item = menu_.item(action);
    const bool showsOnly = item != nullptr && item->label() != nullptr;
    if (event != QLatin1String("clicked") || showsOnly || !action->isEnabled() || !action->isVisible()) {
        return true;
    }
    // The row's action runs once the host has its answer (it may open a dialog), and once for
    // all the clicks on it that arrive in one turn of the event loop.
    const bool first = chosen_.empty();
    if (std::find(chosen_.begin(), chosen_.end(), action) == chosen_.end()) {
        chosen_.emplace_back(action);
    }
    if (first) {
        QTimer::singleShot(0, object_.get(), [this] {
            const auto rows = std::exchange(chosen_, {});
            for (const auto& row : rows) {
                if (row) {
                    row->trigger();
                }
            }
        });
    }
    return true;
}

void DBusMenuExporter::event(const QDBusMessage& call)
{
    const QVariantList arguments = call.arguments();
    if (!choose(arguments.value(0).toInt(), arguments.value(1).toString())) {
        refuse(call, QStringLiteral("No such row"));
        return;
    }
    reply(call, {});
}

void DBusMenuExporter::eventGroup(const QDBusMessage& call)
{
    // A host sends the events of one gesture together: a few, never thousands. A group past
    // the bound is refused whole, none of its events run.
    std::vector<std::pair<int, QString>> chosen;
    const QDBusArgument events = qvariant_cast<QDBusArgument>(call.arguments().value(0));
    events.beginArray();
    while (!events.atEnd()) {
        if (chosen.size() == maxEventsInGroup) {
            refuse(call, QStringLiteral("More than %1 events in one group").arg(maxEventsInGroup));
            return;
        }
        int id = 0;
        QString event;
        QDBusVariant data;
        uint timestamp = 0;
        events.beginStructure();
        events >> id >> event >> data >> timestamp;
        events.endStructure();
        chosen.emplace_back(id, std::move(event));
    }
    events.endArray();
    QList<int> unknown;
    for (const auto& [id, event] : chosen) {
        if (!choose(id, event)) {
            unknown.push_back(id);
        }
    }
    reply(call, {QVariant::fromValue(unknown)});
}

bool DBusMenuExporter::prepareToShow(const QList<int>& ids)
{
    if (!ids.contains(0)) {
        return false;
    }
    menu_.willOpen();
    return refresh();
}

void DBusMenuExporter::aboutToShow(const QDBusMessage& call)
{
    reply(call, {prepareToShow({call.arguments().value(0).toInt()})});
}

void DBusMenuExporter::aboutToShowGroup(const QDBusMessage& call)
{
    const bool update = prepareToShow(idList(call.arguments().value(0)));
    reply(call, {QVariant::fromValue(update ? QList<int>{0} : QList<int>()), QVariant::fromValue(QList<int>())});
}

} // namespace cc::platform::linux_backend
