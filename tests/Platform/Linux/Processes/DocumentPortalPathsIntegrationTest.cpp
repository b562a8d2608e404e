#include "Platform/Linux/Processes/DocumentPortalPaths.h"

#include "Support/PrivateSessionBus.h"
#include "Support/QtEventLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

namespace {

using cc::platform::linux_backend::DocumentPortalPaths;
using cc::platform::linux_backend::PortalDocumentPath;
using cc::platform::linux_backend::portalDocumentPath;

TEST(DocumentPortalPaths, PathsInsideThePortal)
{
    const std::string root = "/run/user/1000/doc";
    struct Case {
        const char* path;
        std::optional<PortalDocumentPath> document;
    };
    const Case cases[] = {
        {"/run/user/1000/doc/4f2a9c1b/Song.rpp", PortalDocumentPath{"4f2a9c1b", ""}},
        {"/run/user/1000/doc/4f2a9c1b/Song Folder/Audio/take.wav", PortalDocumentPath{"4f2a9c1b", "/Audio/take.wav"}},
        {"/run/user/1000/doc/by-app/fm.reaper.Reaper/4f2a9c1b/Song.rpp", PortalDocumentPath{"4f2a9c1b", ""}},
        {"/run/user/1000/doc/4f2a9c1b", std::nullopt},
        {"/run/user/1000/doc/4f2a9c1b/", std::nullopt},
        {"/run/user/1000/doc", std::nullopt},
        {"/run/user/1000/doc/by-app/fm.reaper.Reaper", std::nullopt},
        {"/run/user/1000/docs/4f2a9c1b/Song.rpp", std::nullopt},
        {"/run/user/1001/doc/4f2a9c1b/Song.rpp", std::nullopt},
        {"/home/u/Song.rpp", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portalDocumentPath(c.path, root), c.document) << c.path;
    }
}

using HostPathMap = QMap<QString, QByteArray>;

// The portal's GetHostPaths, answering from a table.
class FakeDocumentPortal : public QDBusVirtualObject {
public:
    explicit FakeDocumentPortal(std::map<QString, QByteArray> paths) : paths_(std::move(paths)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != "GetHostPaths" || message.arguments().isEmpty()) {
            return false;
        }
        ++calls;
        HostPathMap answer;
        for (const auto& id : message.arguments().constFirst().toStringList()) {
            if (const auto it = paths_.find(id); it != paths_.end()) {
                answer.insert(id, it->second);
            }
        }
        connection.send(message.createReply(QVariant::fromValue(answer)));
        return true;
    }
    std::atomic<int> calls = 0;

private:
    std::map<QString, QByteArray> paths_;
};

// The portal on a private session bus, asked from a worker thread as the lookup asks it.
TEST(DocumentPortalPaths, AsksThePortalForTheHostPath)
{
    static cc::testsupport::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
    qDBusRegisterMetaType<HostPathMap>();
    auto service = QDBusConnection::connectToBus(bus.address(), "fake-document-portal");
    ASSERT_TRUE(service.isConnected());
    FakeDocumentPortal portal(
        {{"4f2a9c1b", QByteArray("/home/u/Music/Song Folder\0", 26)}, {"badbad00", QByteArray("relative/path")}});
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/portal/documents", &portal));
    ASSERT_TRUE(service.registerService("org.freedesktop.portal.Documents"));

    const DocumentPortalPaths paths("/run/user/1000/doc");
    const auto ask = [&](const std::string& path) {
        std::optional<std::string> answer;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            answer = paths.hostPath(path);
            done = true;
        });
        EXPECT_TRUE(cc::testsupport::waitUntil([&] { return done.load(); }));
        worker.join();
        return answer;
    };
    EXPECT_EQ(ask("/run/user/1000/doc/4f2a9c1b/Song Folder/Song.rpp"),
              std::optional<std::string>("/home/u/Music/Song Folder/Song.rpp"));
    EXPECT_EQ(ask("/run/user/1000/doc/by-app/fm.reaper.Reaper/4f2a9c1b/Song Folder"),
              std::optional<std::string>("/home/u/Music/Song Folder"));
    EXPECT_EQ(ask("/run/user/1000/doc/00000000/Song.rpp"), std::nullopt) << "a document the portal does not know";
    EXPECT_EQ(ask("/run/user/1000/doc/badbad00/Song.rpp"), std::nullopt) << "an answer that is no absolute path";
    const int callsSoFar = portal.calls;
    EXPECT_EQ(ask("/home/u/Music/Song.rpp"), std::nullopt);
    EXPECT_EQ(portal.calls, callsSoFar) << "paths outside the portal are not asked about";

    service.unregisterService("org.freedesktop.portal.Documents");
    EXPECT_EQ(ask("/run/user/1000/doc/4f2a9c1b/Song Folder/Song.rpp"), std::nullopt) << "no portal running";
    service.unregisterObject("/org/freedesktop/portal/documents");
}

} // namespace
