// The whole app idle in a virtual X session with a system tray (trayer), watching an
// always-watch tree of 2,000 folders, no DAW running, against a minimal Qt tray app on the
// same desktop in the same run: wake-ups per second (goal: at most 0.2/s) and resident memory.
// Usage: AppIdleBench [idle seconds] (40 by default).
// DAW-like processes of the same user (stand-ins of tests running meanwhile) wake the app for
// their sessions; run it as a user of its own (`nobody`) on a shared machine.
#include "IdleAppSupport.h"
#include "e2e/HeadlessDesktop.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Starts `program` on the desktop; null when it did not start.
std::unique_ptr<QProcess> startOn(const cc::e2e::HeadlessDesktop& desktop, const QString& program,
                                  const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(desktop.environment());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(10000)) {
        return nullptr;
    }
    return process;
}

} // namespace

int main(int argc, char** argv)
{
    const double idleSeconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 40.0;
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // this process only drives the desktop
    QCoreApplication driver(argc, argv);

    cc::e2e::HeadlessDesktop desktop;
    if (!desktop.isReady()) {
        std::fprintf(stderr, "the virtual desktop did not start: %s\n", desktop.error().c_str());
        return 1;
    }
    bench::writeIdleAppSettings(desktop.home().str(), desktop.userDefaultsFile().string());

    bench::Idle app, peer;
    {
        auto process = desktop.launchApp();
        if (!process || process->processId() <= 0) {
            std::fprintf(stderr, "the app did not start\n");
            return 1;
        }
        app = bench::measureIdle(static_cast<pid_t>(process->processId()), idleSeconds);
        if (process->state() != QProcess::Running) {
            std::fprintf(stderr, "the app ended while measured\n");
            return 1;
        }
        cc::e2e::stopProcess(*process);
    }
    {
        auto process = startOn(desktop, QString::fromUtf8(CC_PEER_EXECUTABLE), {});
        if (!process) {
            std::fprintf(stderr, "the minimal tray app did not start\n");
            return 1;
        }
        peer = bench::measureIdle(static_cast<pid_t>(process->processId()), idleSeconds);
        cc::e2e::stopProcess(*process);
    }
    std::printf("virtual X session with trayer, always-watch tree of 2,000 folders, idle %.0f s:\n", idleSeconds);
    std::printf("app: %.3f wake-ups/s (goal <= 0.2/s), %ld kB RSS\n", app.wakeupsPerSecond, app.rssKb);
    std::printf("minimal Qt tray app: %.3f wake-ups/s, %ld kB RSS\n", peer.wakeupsPerSecond, peer.rssKb);
    if (peer.wakeupsPerSecond > 0) {
        std::printf("wake-ups ratio app / minimal: %.1fx\n", app.wakeupsPerSecond / peer.wakeupsPerSecond);
    } else {
        std::printf("wake-ups ratio app / minimal: the minimal app did not wake at all\n");
    }
    std::printf("RSS ratio app / minimal: %.2fx\n",
                peer.rssKb > 0 ? static_cast<double>(app.rssKb) / static_cast<double>(peer.rssKb) : 0.0);
    return 0;
}
