// The tray item's exported objects (the StatusNotifierItem and its com.canonical.dbusmenu
// menu) on a private bus, called as a panel and as any other process on the bus may call them.
#include "Platform/Linux/Desktop/DBusMenuExporter.h"
#include "Platform/Linux/Desktop/QtMenu.h"
#include "Platform/Linux/Desktop/StatusNotifierItem.h"

#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>

#include <memory>
#include <string>
#include <vector>

namespace {

using cc::platform::linux_backend::QtMenu;
using cc::platform::linux_backend::StatusNotifierItem;
using cc::testsupport::PrivateSessionBus;
using cc::testsupport::waitUntil;
using namespace std::chrono_literals;

const QString menuPath = QStringLiteral("/MenuBar");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

PrivateSessionBus& bus()
{
    static PrivateSessionBus instance;
    return instance;
}

// What the menu signals on the bus, as dbus-monitor prints it.
class MenuSignals {
public:
    MenuSignals()
    {
        monitor_.setProcessChannelMode(QProcess::MergedChannels);
        monitor_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--address"), bus().address(),
                        QStringLiteral("type='signal',interface='com.canonical.dbusmenu'")});
        // Listening once the bus has taken its name back (it became a monitor).
        ready_ = waitUntil([&] { return text().find("member=NameLost") != std::string::npos; }, 10s);
    }
    ~MenuSignals()
    {
        monitor_.kill();
        monitor_.waitForFinished(3000);
    }

    bool ready() const { return ready_; }
    std::string text()
    {
        output_ += monitor_.readAll().toStdString();
        return output_;
    }
    // How often `member` was signalled from the `from`th character of the output on.
    int count(const std::string& member, std::size_t from = 0)
    {
        const std::string all = text();
        int found = 0;
        for (auto at = all.find("member=" + member + "\n", from); at != std::string::npos;
             at = all.find("member=" + member + "\n", at + 1)) {
            ++found;
        }
        return found;
    }

private:
    QProcess monitor_;
    std::string output_;
    bool ready_ = false;
};

// The item with the app's rows, on a connection of its own; a second connection calls it.
class ExportedTrayItem : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus().address().isEmpty()) << bus().error().toStdString();
        itemConnection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus().address(), itemName_));
        hostConnection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus().address(), hostName_));
        ASSERT_TRUE(itemConnection_->isConnected() && hostConnection_->isConnected());
        session_ = &menu_.addItem("No session detected", "", {});
        session_->setEnabled(false);
        lastAdded_ = &menu_.addItem("", "", {});
        lastAdded_->setEnabled(false);
        lastAdded_->setHidden(true);
        menu_.addSeparator();
        menu_.addItem("Preferences\u2026", ",", [this] { ++preferencesOpened_; });
        menu_.addItem("Check for Updates\u2026", "", [this] { ++updateChecks_; });
        item_ = std::make_unique<StatusNotifierItem>(
            menu_, [this](QPoint at) { menuOpenedAt_.push_back(at); }, *itemConnection_);
        ASSERT_TRUE(item_->isExported());
        service_ = itemConnection_->baseService();
    }
    void TearDown() override
    {
        item_.reset();
        itemConnection_.reset();
        hostConnection_.reset();
        QDBusConnection::disconnectFromBus(itemName_);
        QDBusConnection::disconnectFromBus(hostName_);
    }

    // Calls the item and waits for the answer with events running (the item answers on this
    // thread).
    QDBusMessage call(const QString& path, const QString& interface, const QString& member,
                      const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, member);
        message.setArguments(arguments);
        QDBusPendingCall pending = hostConnection_->asyncCall(message, 5000);
        waitUntil([&] { return pending.isFinished(); }, 10s);
        return pending.reply();
    }

    // Calls the item with arguments of any signature, as busctl sends them (`arguments` in
    // busctl's notation); the exit status and what it printed.
    std::pair<int, std::string> rawCall(const QString& path, const QString& interface, const QString& member,
                                        const QString& signature, const QStringList& arguments)
    {
        QProcess busctl;
        busctl.setProcessChannelMode(QProcess::MergedChannels);
        busctl.start(QStringLiteral("busctl"),
                     QStringList{QStringLiteral("--address=") + bus().address(), QStringLiteral("--timeout=5"),
                                 QStringLiteral("--"), QStringLiteral("call"), service_, path, interface, member,
                                 signature}
                         + arguments);
        waitUntil([&] { return busctl.state() == QProcess::NotRunning; }, 15s);
        return {busctl.exitCode(), busctl.readAll().toStdString()};
    }

    // The ids of the rows below the root, in order.
    std::vector<int> rowIds()
    {
        const auto layout = call(menuPath, menuInterface, QStringLiteral("GetLayout"), {0, 1, QStringList()});
        std::vector<int> ids;
        if (layout.arguments().size() < 2) {
            ADD_FAILURE() << "GetLayout: " << layout.errorMessage().toStdString();
            return ids;
        }
        const auto root = qvariant_cast<QDBusArgument>(layout.arguments().at(1));
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const auto row = qvariant_cast<QDBusArgument>(child.variant());
            row.beginStructure();
            row >> id >> properties;
            row.endStructure();
            ids.push_back(id);
        }
        root.endArray();
        root.endStructure();
        return ids;
    }

    // An EventGroup of `clicks` clicks on the rows `ids` in turn, in busctl's notation.
    static QStringList clickGroup(const std::vector<int>& ids, int clicks)
    {
        QStringList arguments{QString::number(clicks)};
        for (int i = 0; i < clicks; ++i) {
            arguments << QString::number(ids[static_cast<std::size_t>(i) % ids.size()]) << QStringLiteral("clicked")
                      << QStringLiteral("i") << QStringLiteral("0") << QStringLiteral("0");
        }
        return arguments;
    }

    const QString itemName_ = QStringLiteral("exported-tray-item");
    const QString hostName_ = QStringLiteral("exported-tray-host");
    std::unique_ptr<QDBusConnection> itemConnection_;
    std::unique_ptr<QDBusConnection> hostConnection_;
    QtMenu menu_;
    cc::platform::MenuItem* session_ = nullptr;
    cc::platform::MenuItem* lastAdded_ = nullptr;
    std::unique_ptr<StatusNotifierItem> item_;
    QString service_;
    int preferencesOpened_ = 0;
    int updateChecks_ = 0;
    std::vector<QPoint> menuOpenedAt_;
};

TEST_F(ExportedTrayItem, callsWithArgumentsOfTheWrongTypesAreRefusedAndTheItemLivesOn)
{
    struct Case {
        QString path;
        QString interface;
        QString member;
        QString signature;
        QStringList arguments;
    };
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
    const std::vector<Case> cases = {
        {menuPath, menuInterface, "GetGroupProperties", "(ai)", {"2", "1", "2"}},
        {menuPath, menuInterface, "GetGroupProperties", "aai", {"1", "2", "1", "2"}},
        {menuPath, menuInterface, "GetGroupProperties", "a(ii)as", {"1", "1", "2", "0"}},
        {menuPath, menuInterface, "GetGroupProperties", "ai", {"1", "1"}},
        {menuPath, menuInterface, "AboutToShowGroup", "(ai)", {"2", "0", "1"}},
        {menuPath, menuInterface, "AboutToShowGroup", "aai", {"1", "1", "0"}},
        {menuPath, menuInterface, "AboutToShowGroup", "(i)", {"0"}},
        {menuPath, menuInterface, "EventGroup", "ai", {"2", "1", "3"}},
        {menuPath, menuInterface, "EventGroup", "a(ii)", {"1", "3", "0"}},
        {menuPath, menuInterface, "EventGroup", "(isvu)", {"3", "clicked", "i", "0", "0"}},
        {menuPath, menuInterface, "EventGroup", "a(isvu)a(isvu)", {"0", "0"}},
        {menuPath, menuInterface, "Event", "a(isvu)", {"1", "3", "clicked", "i", "0", "0"}},
        {menuPath, menuInterface, "Event", "(i)", {"3"}},
        {menuPath, menuInterface, "GetLayout", "(i)", {"0"}},
        {menuPath, menuInterface, "GetLayout", "aiias", {"1", "0", "-1", "0"}},
        {menuPath, menuInterface, "GetProperty", "ai", {"1", "1"}},
        {menuPath, menuInterface, "AboutToShow", "ai", {"1", "0"}},
        {menuPath, menuInterface, "AboutToShow", "(i)", {"0"}},
        {menuPath, properties, "Get", "(ss)", {"a", "b"}},
        {menuPath, properties, "GetAll", "ai", {"1", "1"}},
        {menuPath, introspectable, "Introspect", "ai", {"1", "1"}},
        {itemPath, itemInterface, "Activate", "(ii)", {"1", "2"}},
        {itemPath, itemInterface, "ContextMenu", "ai", {"2", "1", "2"}},
        {itemPath, itemInterface, "Scroll", "(is)", {"1", "vertical"}},
        {itemPath, properties, "Get", "ai", {"1", "1"}},
        {itemPath, properties, "GetAll", "(s)", {"org.kde.StatusNotifierItem"}},
        {itemPath, introspectable, "Introspect", "s", {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.path + " " + c.member + " " + c.signature).toStdString());
        const auto [status, output] = rawCall(c.path, c.interface, c.member, c.signature, c.arguments);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find("takes"), std::string::npos) << output;
        // Still there, and still answering.
        const auto layout = call(menuPath, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    }
    EXPECT_EQ(preferencesOpened_ + updateChecks_, 0);
    EXPECT_TRUE(menuOpenedAt_.empty());

    // The error is the one the bus's convention names for such calls.
    for (const auto& [path, interface, member, arguments] :
         std::vector<std::tuple<QString, QString, QString, QVariantList>>{
             {menuPath, menuInterface, "Event", {QStringLiteral("3"), QStringLiteral("clicked")}},
             {menuPath, menuInterface, "GetLayout", {0}},
             {itemPath, itemInterface, "Activate", {QStringLiteral("10"), 10}},
         }) {
        const auto answer = call(path, interface, member, arguments);
        EXPECT_EQ(answer.errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs") << member.toStdString();
    }
}

TEST_F(ExportedTrayItem, manyClicksInOneGroupRunEachRowOnceAndAGroupPastTheBoundIsRefused)
{
    const auto ids = rowIds();
    ASSERT_EQ(ids.size(), 5u);
    const std::vector<int> preferencesAndUpdates = {ids[3], ids[4]};
    const auto [status, output] = rawCall(menuPath, menuInterface, QStringLiteral("EventGroup"),
                                          QStringLiteral("a(isvu)"), clickGroup(preferencesAndUpdates, 200));
    ASSERT_EQ(status, 0) << output;
    ASSERT_TRUE(waitUntil([&] { return preferencesOpened_ > 0 && updateChecks_ > 0; }));
    cc::testsupport::processEventsFor(200ms);
    EXPECT_EQ(preferencesOpened_, 1);
    EXPECT_EQ(updateChecks_, 1);

    // The next turn's click is a click again.
    ASSERT_EQ(call(menuPath, menuInterface, QStringLiteral("Event"),
                   {ids[3], QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U})
                  .type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return preferencesOpened_ == 2; }));

    const int tooMany = static_cast<int>(cc::platform::linux_backend::DBusMenuExporter::maxEventsInGroup) + 1;
    for (const int clicks : {tooMany, 10000}) {
        const auto [refused, text] = rawCall(menuPath, menuInterface, QStringLiteral("EventGroup"),
                                             QStringLiteral("a(isvu)"), clickGroup(preferencesAndUpdates, clicks));
        EXPECT_NE(refused, 0) << clicks << " clicks: " << text;
    }
    cc::testsupport::processEventsFor(200ms);
    EXPECT_EQ(preferencesOpened_, 2) << "a refused group ran its clicks";
    EXPECT_EQ(updateChecks_, 1);
}

TEST_F(ExportedTrayItem, rowsChangedWhileTheMenuIsClosedAreSignalledAndAnOpeningWithNoChangeIsNot)
{
    // Every opening sets the session row as the app does, to what it already shows.
    const std::vector<cc::platform::ColoredRun> noSession = {{"\u25CB ", cc::platform::TitleColor::secondaryLabel},
                                                             {"No session detected", cc::platform::TitleColor::menu}};
    int openings = 0;
    menu_.setWillOpenHandler([&] {
        ++openings;
        session_->setAttributedTitle(noSession);
    });
    session_->setAttributedTitle(noSession);
    const auto ids = rowIds();
    ASSERT_EQ(ids.size(), 5u);
    cc::testsupport::processEventsFor(100ms);
    MenuSignals sent;
    ASSERT_TRUE(sent.ready()) << sent.text();

    for (int i = 0; i < 100; ++i) {
        const auto answer = call(menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage);
        EXPECT_FALSE(answer.arguments().value(0).toBool()) << "opening " << i << " reported a change";
    }
    const auto group =
        call(menuPath, menuInterface, QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0})});
    EXPECT_TRUE(qdbus_cast<QList<int>>(group.arguments().value(0)).isEmpty());
    EXPECT_EQ(openings, 101);

    // A change while the menu is closed: one new revision and the row's new properties. The
    // signals come in order, so none sent for the openings above is still on its way.
    const auto before = call(menuPath, menuInterface, QStringLiteral("GetLayout"), {0, 0, QStringList()});
    const uint revision = before.arguments().value(0).toUInt();
    session_->setAttributedTitle(
        {{"\u25CF ", cc::platform::TitleColor::systemGreen}, {"Night Drive", cc::platform::TitleColor::menu}});
    ASSERT_TRUE(waitUntil([&] { return sent.count("LayoutUpdated") > 0; })) << sent.text();
    ASSERT_TRUE(waitUntil([&] { return sent.count("ItemsPropertiesUpdated") > 0; })) << sent.text();
    cc::testsupport::processEventsFor(100ms);
    EXPECT_EQ(sent.count("LayoutUpdated"), 1) << sent.text();
    EXPECT_EQ(sent.count("ItemsPropertiesUpdated"), 1) << sent.text();
    const std::string first = sent.text();
    EXPECT_NE(first.find("uint32 " + std::to_string(revision + 1)), std::string::npos) << first;
    EXPECT_NE(first.find("int32 " + std::to_string(ids[0])), std::string::npos) << first;
    EXPECT_NE(first.find("string \"Night Drive\""), std::string::npos) << first;
    const auto after = call(menuPath, menuInterface, QStringLiteral("GetLayout"), {0, 0, QStringList()});
    EXPECT_EQ(after.arguments().value(0).toUInt(), revision + 1);

    // A hidden row shown: named as visible again, for hosts that only apply what they are sent.
    const std::size_t from = first.size();
    lastAdded_->setTitle("Last added: take_2.wav \u2192 Masters");
    lastAdded_->setHidden(false);
    ASSERT_TRUE(waitUntil([&] { return sent.count("ItemsPropertiesUpdated", from) > 0; })) << sent.text();
    const std::string shown = sent.text().substr(from);
    EXPECT_NE(shown.find("string \"Last added: take__2.wav \u2192 Masters\""), std::string::npos) << shown;
    // Its new text as what a screen reader says too (as it is, no mnemonics): hosts that named
    // the row after its empty label when they first read it rename it only from this.
    const auto spoken = shown.find("string \"accessible-desc\"");
    ASSERT_NE(spoken, std::string::npos) << shown;
    EXPECT_NE(shown.find("string \"Last added: take_2.wav \u2192 Masters\"", spoken), std::string::npos) << shown;
    const auto visible = shown.find("string \"visible\"");
    ASSERT_NE(visible, std::string::npos) << shown;
    EXPECT_NE(shown.find("boolean true", visible), std::string::npos) << shown;
    cc::testsupport::processEventsFor(100ms);
    EXPECT_EQ(sent.count("LayoutUpdated", from), 1) << "one announcement for the changes of one turn";
}

TEST_F(ExportedTrayItem, activateOpensTheMenuHereExceptForPlasmasShellWhichIsToldToOpenItsOwn)
{
    // Any host: answered, and the menu drawn here, at the point it gave (placed later).
    for (const QPoint at : {QPoint(0, 25), QPoint(0, 0), QPoint(-3000, 99999)}) {
        const auto answer = call(itemPath, itemInterface, QStringLiteral("Activate"), {at.x(), at.y()});
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        ASSERT_FALSE(menuOpenedAt_.empty());
        EXPECT_EQ(menuOpenedAt_.back(), at);
    }
    ASSERT_EQ(call(itemPath, itemInterface, QStringLiteral("ContextMenu"), {5, 5}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(menuOpenedAt_.size(), 4u);

    // Plasma's shell falls back to the menu it draws from the exported one when activating
    // fails: told so, and nothing drawn here.
    ASSERT_TRUE(hostConnection_->registerService(QStringLiteral("org.kde.plasmashell")));
    const auto answer = call(itemPath, itemInterface, QStringLiteral("Activate"), {100, 5});
    EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    cc::testsupport::processEventsFor(100ms);
    EXPECT_EQ(menuOpenedAt_.size(), 4u);
    hostConnection_->unregisterService(QStringLiteral("org.kde.plasmashell"));
}

} // namespace
