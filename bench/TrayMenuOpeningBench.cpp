// The tray menu opened as a StatusNotifierItem host opens it: AboutToShow, then the layout with
// every row's properties, over a private bus, answered by the app's exported menu on its main
// thread. The peer: the bus daemon's own answer to a call (GetId) on the same connection, the
// round trip that costs nothing of ours. Hosts ask for the rows when the user clicks: they
// should be there well within 50 ms.
#include "BenchSupport.h"

#include "Platform/Linux/Desktop/QtMenu.h"
#include "Platform/Linux/Desktop/StatusNotifierItem.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<bool()>& call)
{
    const auto begin = Clock::now();
    if (!call()) {
        std::fprintf(stderr, "a call failed\n");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000)) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    QDBusConnection itemBus = QDBusConnection::connectToBus(address, QStringLiteral("bench-item"));
    cc::platform::linux_backend::QtMenu menu;
    auto& session = menu.addItem("No session detected", "", {});
    session.setEnabled(false);
    auto& lastAdded = menu.addItem("", "", {});
    lastAdded.setEnabled(false);
    lastAdded.setHidden(true);
    menu.addSeparator();
    menu.addItem("Preferences\u2026", ",", [] {});
    menu.addItem("Check for Updates\u2026", "", [] {});
    menu.addSeparator();
    menu.addItem("Quit Corvena Connect", "q", [] {});
    menu.setWillOpenHandler([&session] {
        session.setAttributedTitle(
            {{"\u25CF ", cc::platform::TitleColor::systemGreen}, {"Night Drive", cc::platform::TitleColor::menu}});
    });
    cc::platform::linux_backend::StatusNotifierItem item(
        menu, [](QPoint) {}, itemBus);
    if (!item.isExported()) {
        std::fprintf(stderr, "the item was not exported\n");
        return 1;
    }
    const QString service = itemBus.baseService();

    constexpr int rounds = 201;
    std::vector<double> opening, peer;
    std::thread host([&] {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench-host"));
        const auto call = [&bus](const QString& to, const QString& path, const QString& interface,
                                 const QString& member, const QVariantList& arguments) {
            QDBusMessage message = QDBusMessage::createMethodCall(to, path, interface, member);
            message.setArguments(arguments);
            return bus.call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
        };
        const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
        const auto open = [&] {
            return call(service, QStringLiteral("/MenuBar"), dbusmenu, QStringLiteral("AboutToShow"), {0})
                && call(service, QStringLiteral("/MenuBar"), dbusmenu, QStringLiteral("GetLayout"),
                        {0, -1, QStringList()});
        };
        const auto busId = [&] {
            return call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"), {});
        };
        open(); // the first opening changes the session row; the rest are as a host's later ones
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                opening.push_back(millisecondsOf(open));
                peer.push_back(millisecondsOf(busId));
            } else {
                peer.push_back(millisecondsOf(busId));
                opening.push_back(millisecondsOf(open));
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-host"));
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    host.join();
    daemon.kill();
    daemon.waitForFinished();

    const double ours = bench::median(opening);
    const double theirs = bench::median(peer);
    std::vector<double> sorted = opening;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.back();
    std::printf("Tray menu opening as a StatusNotifierItem host asks for it, %d rounds (median)\n", rounds);
    std::printf("  AboutToShow + GetLayout of 7 rows  %8.3f ms (slowest %.3f ms; goal: within 50 ms)\n", ours, worst);
    std::printf("  the bus daemon's GetId             %8.3f ms\n", theirs);
    std::printf("  ratio opening/GetId                 %.2f (two calls against one)\n",
                ours / std::max(0.0001, theirs));
    return 0;
}
