// The whole app idle in a virtual X session with a system tray (trayer), watching an
// always-watch tree of 2,000 folders, no DAW running, against a minimal Qt tray app on the
// same desktop in the same run: wake-ups per second (voluntary context switches of all
// threads, with each thread's share) and resident memory. Each is measured at rest and while
// this benchmark opens and closes an X window on the display every second and mounts and
// unmounts a tmpfs every 5 s (outside the watched tree, in a mount namespace of its own that
// the app shares), as a real desktop does; the app is started with its daily update check
// due (the day's first start), with it done, and with a DAW running (a stand-in REAPER with its
// session document open) whose session the app watches while nothing changes in it.
// Each wake-up is listed by thread: "main" (the scan of the running applications 8 s after the
// latest listing when no desktop event tells of them, a rewrite in Thunar's folder, and with
// a DAW the 30 s session poll timer, whose listing puts the next scan off; the lookup's answer
// only when it changed), "utility queue" (with a DAW: the session lookup
// taking its job, starting lsof and waking once lsof has exited), "inotify reader" (the event
// stream). With a DAW the measurement lasts whole 30 s polls (90 s for the default 80 s).
// Goals: at rest at most 0.15 wake-ups/s, with a DAW session open at most 0.25/s; churning at
// most 0.15 wake-ups/s more than the minimal app, which Qt wakes for every change on the
// display; resident memory at most 1.15x the minimal app. Exits 1 when one is missed.
// Usage: AppIdleBench [seconds per measurement [session]] (80 by default: ten of the app's 8 s
// scans; "session": only the minimal app and the app with a DAW session open).
// DAW-like processes of the same user (stand-ins of tests running meanwhile) wake the app for
// their sessions; run it as root (the mounts) in a pid namespace of its own on a shared machine
// (`unshare --pid --fork --mount-proc`).
#include "IdleAppSupport.h"
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/ChildProcess.h"

#include <QApplication>
#include <QProcess>

#include <sched.h>
#include <sys/mount.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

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

// While it lives: a window opened and closed on `display` every second, a tmpfs mounted and
// unmounted at `mountPoint` every 5 s.
class DesktopChurn {
public:
    DesktopChurn(const std::string& display, std::filesystem::path mountPoint)
        : mountPoint_(std::move(mountPoint)), thread_([this, display] { run(display); })
    {
    }
    ~DesktopChurn()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    DesktopChurn(const DesktopChurn&) = delete;
    DesktopChurn& operator=(const DesktopChurn&) = delete;

    int windows() const { return windows_; }
    int mounts() const { return mounts_; }

private:
    // False once stopping.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, duration, [this] { return stopping_; });
    }

    void run(const std::string& display)
    {
        int screenNumber = 0;
        xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
        const xcb_screen_t* screen =
            xcb_connection_has_error(connection) ? nullptr : xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        std::filesystem::create_directories(mountPoint_);
        for (int second = 0;; ++second) {
            const bool mountRound = second % 5 == 0;
            if (mountRound && ::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=1m") == 0) {
                ++mounts_;
            }
            xcb_window_t window = 0;
            if (screen != nullptr) {
                window = xcb_generate_id(connection);
                xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
                xcb_map_window(connection, window);
                xcb_flush(connection);
                ++windows_;
            }
            const bool going = pause(500ms);
            if (window != 0) {
                xcb_destroy_window(connection, window);
                xcb_flush(connection);
            }
            if (mountRound) {
                ::umount2(mountPoint_.c_str(), MNT_DETACH);
            }
            if (!going || !pause(500ms)) {
                break;
            }
        }
        xcb_disconnect(connection);
    }

    std::filesystem::path mountPoint_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<int> windows_{0};
    std::atomic<int> mounts_{0};
    std::thread thread_;
};

// Voluntary context switches of each thread of `pid`, by thread name ("main" for the main
// thread; threads of the same name added up).
std::map<std::string, long> wakeupsByThread(pid_t pid)
{
    std::map<std::string, long> byName;
    const auto tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name = "main";
        if (task.path().filename() != std::to_string(pid)) {
            std::getline(std::ifstream(task.path() / "comm"), name);
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                byName[name] += std::atol(line.c_str() + 24);
            }
        }
    }
    return byName;
}

struct Measured {
    long rssKb = 0;
    double perSecond = 0;
    std::map<std::string, long> byThread;
};

// After start-up has settled (`settle`), or once the churn has gone on for a few seconds.
Measured measure(pid_t pid, double seconds, bool settle)
{
    std::this_thread::sleep_for(2s);
    if (settle) {
        bench::waitUntilSettled(pid);
    }
    const auto before = wakeupsByThread(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Measured result;
    long total = 0;
    for (const auto& [name, count] : wakeupsByThread(pid)) {
        const auto earlier = before.find(name);
        const long wakes = count - (earlier == before.end() ? 0 : earlier->second);
        if (wakes > 0) {
            result.byThread[name] = wakes;
        }
        total += wakes;
    }
    result.perSecond = static_cast<double>(total) / seconds;
    result.rssKb = bench::statusKb(pid, "VmRSS");
    return result;
}

void print(const char* who, const char* when, const Measured& m)
{
    std::printf("  %-32s %-22s %.3f wake-ups/s, %ld kB RSS; by thread:", who, when, m.perSecond, m.rssKb);
    for (const auto& [name, count] : m.byThread) {
        std::printf(" %s %ld", name.c_str(), count);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 80.0;
    const bool onlySession = argc > 2 && std::string(argv[2]) == "session";
    // With a DAW: whole session polls, so that each measurement holds as many of them.
    const double sessionSeconds = std::ceil(seconds / 30.0) * 30.0;
    // The mounts stay among this benchmark and its children (the desktop and the apps).
    const bool ownMounts = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!ownMounts) {
        std::fprintf(stderr, "note: no mount namespace of its own (not root?): no mounts while churning\n");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // this process only drives the desktop
    QCoreApplication driver(argc, argv);

    cc::e2e::HeadlessDesktop desktop;
    if (!desktop.isReady()) {
        std::fprintf(stderr, "the virtual desktop did not start: %s\n", desktop.error().c_str());
        return 1;
    }
    const std::string settingsFile = desktop.userDefaultsFile().string();
    bench::writeIdleAppSettings(desktop.home().str(), settingsFile);
    const auto mountPoint = desktop.home().path() / "churn-mount";

    struct Subject {
        const char* name;
        std::optional<bool> updateDue; // none: the minimal tray app
        bool withSession = false; // a DAW runs with a session open, nothing changes in it
    };
    std::vector<Subject> subjects = {{"minimal Qt tray app", std::nullopt},
                                     {"app, update check due", true},
                                     {"app, update check done", false},
                                     {"app, a DAW session open", false, true}};
    if (onlySession) {
        subjects.erase(subjects.begin() + 1, subjects.begin() + 3);
    }
    // The DAW: a stand-in REAPER holding its session document open.
    const auto session = desktop.home().makeDir("Projects/Song");
    const auto document = desktop.home().writeFile("Projects/Song/Song.rpp", "<REAPER_PROJECT\n>\n");
    const auto reaper = cc::testsupport::dawStandIn(desktop.home().path(), "reaper");
    std::map<std::string, std::pair<Measured, Measured>> results; // at rest, churning
    for (const auto& subject : subjects) {
        std::unique_ptr<QProcess> process;
        if (subject.updateDue) {
            bench::setUpdateCheckDue(settingsFile, *subject.updateDue);
            process = desktop.launchApp();
        } else {
            process = startOn(desktop, QString::fromUtf8(CC_PEER_EXECUTABLE), {});
        }
        if (!process || process->processId() <= 0) {
            std::fprintf(stderr, "%s did not start\n", subject.name);
            return 1;
        }
        const auto pid = static_cast<pid_t>(process->processId());
        std::optional<cc::testsupport::ChildProcess> daw;
        if (subject.withSession) {
            daw.emplace("/bin/bash",
                        std::vector<std::string>{"-c", "exec 3<\"$1\"; exec \"$0\" 100000", reaper, document.string()});
            if (!daw->waitUntilOpen(3, document.string())
                || !cc::e2e::waitUntilWatching(*process, session, std::chrono::seconds(60))) {
                std::fprintf(stderr, "the app never watched the DAW's session\n");
                return 1;
            }
        }
        auto& [rest, churning] = results[subject.name];
        const double length = subject.withSession ? sessionSeconds : seconds;
        rest = measure(pid, length, true);
        {
            DesktopChurn churn(desktop.display().toStdString(), mountPoint);
            churning = measure(pid, length, false);
        }
        if (process->state() != QProcess::Running) {
            std::fprintf(stderr, "%s ended while measured\n", subject.name);
            return 1;
        }
        cc::e2e::stopProcess(*process);
    }

    std::printf("virtual X session with trayer, always-watch tree of 2,000 folders, %.0f s each (%.0f s with a DAW); "
                "churning: a window opened and closed every second%s\n",
                seconds, sessionSeconds, ownMounts ? ", a tmpfs mounted and unmounted every 5 s" : "");
    for (const auto& subject : subjects) {
        const auto& [rest, churning] = results[subject.name];
        print(subject.name, "at rest", rest);
        print(subject.name, "churning", churning);
    }
    bench::Goals goals;
    const long peerKb = results[subjects[0].name].first.rssKb;
    const double peerChurning = results[subjects[0].name].second.perSecond;
    for (const auto& subject : subjects) {
        if (!subject.updateDue) {
            continue;
        }
        const auto& [rest, churning] = results[subject.name];
        goals.atMost(std::string(subject.name) + ", at rest: wake-ups", rest.perSecond,
                     subject.withSession ? 0.25 : 0.15, "/s");
        goals.atMost(std::string(subject.name) + ", churning: wake-ups beyond the minimal app's",
                     churning.perSecond - peerChurning, 0.15, "/s");
        goals.atMost(std::string(subject.name) + ": RSS / minimal tray app",
                     peerKb > 0 ? static_cast<double>(rest.rssKb) / static_cast<double>(peerKb) : 0.0, 1.15, "x");
    }
    return goals.result();
}
