#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace cc::testsupport {

// A dbus-daemon of its own, from a configuration without service folders (nothing is started
// on demand). Ended when the object goes away.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const QString& address() const { return address_; }
    QString error() const { return error_; }

private:
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString error_;
};

} // namespace cc::testsupport
