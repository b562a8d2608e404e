#include "Support/PrivateSessionBus.h"

#include <QFile>

namespace cc::testsupport {

namespace {

constexpr int startTimeoutMs = 10000;

const char* const configuration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateSessionBus::PrivateSessionBus()
{
    if (!folder_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    const QString configPath = folder_.filePath(QStringLiteral("session.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write ") + configPath;
        return;
    }
    config.write(QString::fromLatin1(configuration).arg(folder_.path()).toUtf8());
    config.close();

    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--config-file=") + configPath});
    if (!daemon_->waitForStarted(startTimeoutMs)) {
        error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_->errorString();
        return;
    }
    while (!daemon_->canReadLine() && daemon_->waitForReadyRead(startTimeoutMs)) {
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    if (address_.isEmpty()) {
        error_ =
            QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(daemon_->readAllStandardError());
    }
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(startTimeoutMs)) {
            daemon_->kill();
            daemon_->waitForFinished(startTimeoutMs);
        }
    }
}

} // namespace cc::testsupport
