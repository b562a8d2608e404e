#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace cc::testsupport {

// A file manager on the bus (org.freedesktop.FileManager1) that records the items it is asked
// to show.
class FileManagerRecorder final : public QDBusVirtualObject {
public:
    explicit FileManagerRecorder(const QString& busAddress)
        : connection_(QDBusConnection::connectToBus(busAddress, QStringLiteral("file-manager-recorder")))
    {
        connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this);
        registered_ = connection_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FileManagerRecorder() override
    {
        connection_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-recorder"));
    }

    bool registered() const { return registered_; }
    std::vector<QStringList> shown;
    std::vector<QStringList> opened; // folders

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
                              "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
                              "<method name=\"ShowFolders\"><arg type=\"as\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("ShowItems")) {
            shown.push_back(message.arguments().value(0).toStringList());
        } else if (message.member() == QLatin1String("ShowFolders")) {
            opened.push_back(message.arguments().value(0).toStringList());
        }
        return connection.send(message.createReply());
    }

private:
    QDBusConnection connection_;
    bool registered_ = false;
};

} // namespace cc::testsupport
