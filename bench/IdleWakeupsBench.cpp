// The running-applications list and the session tracker left idle: wake-ups per second
// (context switches of all the process's threads) and CPU time over a measured period.
// Usage: IdleWakeupsBench [seconds] (60 by default). Goal: <= 0.2 wake-ups/s, no measurable CPU.
#include "BenchSupport.h"

#include "CorvenaConnect/SessionTracker.h"
#include "Platform/Linux/Processes/ProcWorkspace.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Platform/ThreadPool.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

using bench::contextSwitches;
using bench::Switches;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const double measured = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
    QCoreApplication app(argc, argv);
    cc::platform::linux_backend::QtMainQueue mainQueue;
    cc::platform::ThreadPool utilityQueue;
    cc::platform::linux_backend::ProcWorkspace workspace;
    cc::SessionTracker tracker(mainQueue, utilityQueue, workspace);
    tracker.start();

    int daws = 0;
    for (const auto& application : workspace.runningApplications()) {
        daws += cc::SessionTracker::keepsPollTimerAlive(application, tracker.dawBundleIDs()) ? 1 : 0;
    }
    if (daws > 0) {
        std::printf("note: %d DAW-like application(s) running; the 30 s poll adds to the count\n", daws);
    }

    Switches before;
    double cpuBefore = 0;
    // Settle for a second after start-up, then measure.
    QTimer::singleShot(1000, [&] {
        before = contextSwitches();
        cpuBefore = cpuSeconds();
        QTimer::singleShot(static_cast<int>(measured * 1000), [&] {
            const auto after = contextSwitches();
            const double cpu = cpuSeconds() - cpuBefore;
            // The timer that ends the measurement woke the main thread once itself.
            const long wakeups = after.voluntary - before.voluntary - 1;
            const long preempted = after.involuntary - before.involuntary;
            std::printf("idle %.0f s, desktop events: %s\n", measured, workspace.hasDesktopEvents() ? "X11" : "none");
            std::printf("wake-ups (voluntary context switches, all threads): %ld = %.3f/s (goal <= 0.2/s);"
                        " involuntary switches: %ld\n",
                        wakeups, static_cast<double>(wakeups) / measured, preempted);
            std::printf("CPU: %.1f ms = %.4f%% of one core\n", cpu * 1e3, cpu / measured * 100.0);
            QCoreApplication::quit();
        });
    });
    const int result = QCoreApplication::exec();
    tracker.stop();
    return result;
}
