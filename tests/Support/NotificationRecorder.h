#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <vector>

namespace cc::testsupport {

// A notification service (org.freedesktop.Notifications) on a given bus that records every
// Notify call and answers it as a desktop would.
class NotificationRecorder final : public QDBusVirtualObject {
public:
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // Connects to the bus at `busAddress` and takes the service name; `isRegistered` tells
    // whether that worked.
    explicit NotificationRecorder(const QString& busAddress);
    ~NotificationRecorder() override;

    bool isRegistered() const { return registered_; }
    std::vector<Notification> notifications() const;
    // What GetCapabilities answers.
    void setCapabilities(QStringList capabilities);
    // The user chose the action `actionKey` of the notification with this id (numbered from 1
    // in the order of the Notify calls).
    void invokeAction(uint id, const QString& actionKey);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString connectionName_;
    QDBusConnection connection_;
    bool registered_ = false;
    mutable std::mutex mutex_;
    std::vector<Notification> notifications_;
    uint nextId_ = 1;
    QStringList capabilities_{QStringLiteral("body"), QStringLiteral("sound")};
};

} // namespace cc::testsupport
