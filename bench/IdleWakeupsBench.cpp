// The running-applications list and the session tracker left idle: wake-ups (voluntary context
// switches of the process's threads, leaving out this benchmark's own measuring thread) and
// CPU time, at rest and while another process of the user starts short-lived ones, about 100
// a second. The process scan's own timer wakes the app once a scan; the goal is about what comes
// on top of it: at most 0.02 wake-ups/s (about one a minute) beyond the scans, in both cases.
// Exits 1 when it is missed. Usage: IdleWakeupsBench [seconds per measurement] (60 by default).
#include "BenchSupport.h"

#include "CorvenaConnect/SessionTracker.h"
#include "Platform/Linux/Processes/ProcWorkspace.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Platform/Portable/ThreadPool.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

pid_t threadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Voluntary switches of this process's threads, except `left out`.
long wakeups(const std::set<pid_t>& leftOut)
{
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.' || leftOut.count(std::atoi(entry->d_name)) != 0) {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.c_str() + 24);
            }
        }
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return total;
}

struct Measured {
    double perSecond = 0;
    double cpuMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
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
    const cc::platform::linux_backend::ProcWorkspace::Options defaults;
    const auto interval = workspace.hasDesktopEvents()
        ? std::max(defaults.scanInterval, defaults.scanIntervalWithDesktopEvents)
        : defaults.scanInterval;
    const double scansPerSecond = 1.0 / std::chrono::duration<double>(interval).count();

    Measured rest, churning;
    // Measured from a thread of its own: the main thread only runs the app's event loop.
    std::thread measuring([&] {
        std::set<pid_t> leftOut{threadId()};
        const auto measure = [&] {
            std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
            const long before = wakeups(leftOut);
            const double cpuBefore = cpuSeconds();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return Measured{static_cast<double>(wakeups(leftOut) - before) / seconds, (cpuSeconds() - cpuBefore) * 1e3};
        };
        rest = measure();
        {
            // Another process of the user starting short-lived ones (each `sleep` and `true`).
            bench::Child churn({"sh", "-c", "while :; do /bin/true; sleep 0.02; done"});
            churning = measure();
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int result = QCoreApplication::exec();
    measuring.join();
    tracker.stop();

    std::printf("idle %.0f s each, desktop events: %s, process scan every %.0f s (%.3f wake-ups/s)\n", seconds,
                workspace.hasDesktopEvents() ? "X11" : "none", 1.0 / scansPerSecond, scansPerSecond);
    std::printf("  at rest:                      %.3f wake-ups/s, CPU %.1f ms (the scans' share included)\n",
                rest.perSecond, rest.cpuMs);
    std::printf("  processes starting:           %.3f wake-ups/s, CPU %.1f ms\n", churning.perSecond, churning.cpuMs);
    bench::Goals goals;
    goals.atMost("at rest, wake-ups beyond the scans", rest.perSecond - scansPerSecond, 0.02, "/s");
    goals.atMost("processes starting, wake-ups beyond the scans", churning.perSecond - scansPerSecond, 0.02, "/s");
    return result != 0 ? result : goals.result();
}
