// The whole app and a minimal Qt tray app (bench/MinimalTrayApp.cpp) on each desktop's own
// panel that is installed (the panels of the desktop matrix scenario, light), one after the
// other on the same panel in the same run:
// - idle wake-ups per second (voluntary context switches of all threads) with that panel's tray
//   hosting the icon, the app watching an always-watch tree of 2,000 folders; meanwhile every
//   message of the desktop's bus to or from the process is recorded (dbus-monitor), so that a
//   host that keeps calling the item shows which calls it makes;
// - the menu opening: the icon clicked left and right, three times each; from the host's first
//   menu request after the click (AboutToShow, GetLayout, an "opened" Event) to the process's
//   answer carrying the rows (the return of the first GetLayout from then on, or of the request
//   itself when the host asks for no layout), read from the bus's own timestamps. A panel whose
//   tray is an XEmbed one (tint2) asks for no menu: the process draws its own, so there is none
//   to time.
// Goals: the app at most 0.15 wake-ups/s idle on every panel, and its slowest opening within
// 50 ms. Exits 1 when one is missed; a panel whose program is not installed is skipped (said
// so).
// Usage: DesktopTrayBench [seconds per measurement [desktop...]] (40 s by default; desktops by
// the names printed: Xfce LXQt Plasma GnomeShell Cinnamon tint2 MATE sway). Run it as root in a
// pid namespace of its own on a shared machine (`unshare --pid --fork --mount-proc`).
#include "IdleAppSupport.h"
#include "e2e/CinnamonPanel.h"
#include "e2e/DesktopPanel.h"
#include "e2e/GnomeShellPanel.h"
#include "e2e/MatePanel.h"
#include "e2e/SwayPanel.h"
#include "e2e/Tint2Panel.h"
#include "Support/QtEventLoop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using cc::e2e::DesktopPanel;
using cc::e2e::HeadlessDesktop;

struct Desktop {
    const char* name;
    const char* panelProgram;
    std::function<std::unique_ptr<DesktopPanel>(HeadlessDesktop&)> startPanel;
};

constexpr double lightShade = 0.94;

template <typename Panel>
Desktop desktopOf(const char* name, const char* program)
{
    return {name, program, [](HeadlessDesktop& desktop) -> std::unique_ptr<DesktopPanel> {
                return std::make_unique<Panel>(desktop, lightShade);
            }};
}

// One message of the bus as dbus-monitor prints its header.
struct BusMessage {
    std::string kind; // "method call", "method return", "signal", "error"
    double time = 0; // seconds since the epoch, as the monitor read it
    std::string sender, destination, path, interface, member;
    long serial = 0, replySerial = 0;
};

// Every message of a bus from its start on, read from dbus-monitor.
class BusMonitor {
public:
    explicit BusMonitor(const HeadlessDesktop& desktop)
    {
        process_.setProcessEnvironment(desktop.environment());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(
            QStringLiteral("stdbuf"),
            {QStringLiteral("-oL"), QStringLiteral("dbus-monitor"), QStringLiteral("--address"), desktop.busAddress()});
        started_ = process_.waitForStarted(5000);
    }
    ~BusMonitor()
    {
        process_.kill();
        process_.waitForFinished(2000);
    }
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    bool started() const { return started_ && process_.state() == QProcess::Running; }

    // The messages read so far (those printed by now).
    const std::vector<BusMessage>& messages()
    {
        process_.waitForReadyRead(50);
        while (process_.canReadLine()) {
            parse(process_.readLine().toStdString());
        }
        return messages_;
    }

private:
    void parse(const std::string& line)
    {
        static const QRegularExpression header(
            QStringLiteral("^(method call|method return|signal|error) time=([0-9.]+) sender=(\\S+) -> "
                           "destination=(\\S+) serial=(\\d+)(?: reply_serial=(\\d+))?(?: path=([^;]*);"
                           " interface=([^;]*); member=(\\S+))?"));
        const auto match = header.match(QString::fromStdString(line));
        if (!match.hasMatch()) {
            return;
        }
        BusMessage message;
        message.kind = match.captured(1).toStdString();
        message.time = match.captured(2).toDouble();
        message.sender = match.captured(3).toStdString();
        message.destination = match.captured(4).toStdString();
        message.serial = match.captured(5).toLong();
        message.replySerial = match.captured(6).toLong();
        message.path = match.captured(7).toStdString();
        message.interface = match.captured(8).toStdString();
        message.member = match.captured(9).toStdString();
        messages_.push_back(std::move(message));
    }

    QProcess process_;
    bool started_ = false;
    std::vector<BusMessage> messages_;
};

double wallClock()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

// The names process `pid` holds on the bus: its connection's own and those it took (a host
// may call the item by either).
struct BusNames {
    std::vector<std::string> names;
    bool holds(const std::string& name) const { return std::find(names.begin(), names.end(), name) != names.end(); }
};

BusNames busNamesOf(const QDBusConnection& bus, qint64 pid)
{
    BusNames held;
    const auto names = bus.interface()->registeredServiceNames();
    for (const QString& name : names.value()) {
        if (bus.interface()->servicePid(name).value() == pid) {
            held.names.push_back(name.toStdString());
        }
    }
    return held;
}

// Messages to or from `name` between `from` and `to`, by kind and member: calls it took,
// signals it sent.
std::map<std::string, int> trafficOf(const std::vector<BusMessage>& messages, const BusNames& name, double from,
                                     double to)
{
    std::map<std::string, int> counted;
    for (const auto& message : messages) {
        if (message.time < from || message.time > to) {
            continue;
        }
        if (message.kind == "method call" && name.holds(message.destination)) {
            ++counted["call " + message.interface + "." + message.member];
        } else if (message.kind == "signal" && name.holds(message.sender)) {
            ++counted["signal " + message.interface + "." + message.member];
        } else if (message.kind == "signal" && name.holds(message.destination)) {
            ++counted["signal to it " + message.interface + "." + message.member];
        }
    }
    return counted;
}

bool isMenuRequest(const BusMessage& message)
{
    return message.kind == "method call" && message.interface == "com.canonical.dbusmenu"
        && (message.member == "AboutToShow" || message.member == "AboutToShowGroup" || message.member == "GetLayout"
            || message.member == "Event" || message.member == "EventGroup");
}

// From the first menu request to `name` after `clickedAt` to the answer carrying the rows, in
// ms: the return of the first GetLayout from then on, else of the first AboutToShow (a host
// that keeps the layout it read before), else of any request answered (an "opened" Event is
// sent without waiting for one); absent when no host asked.
std::optional<double> openingTime(const std::vector<BusMessage>& messages, const BusNames& name, double clickedAt)
{
    std::vector<const BusMessage*> requests;
    for (const auto& message : messages) {
        if (message.time >= clickedAt && name.holds(message.destination) && isMenuRequest(message)) {
            requests.push_back(&message);
        }
    }
    if (requests.empty()) {
        return std::nullopt;
    }
    const auto answerTo = [&](const BusMessage& call) -> const BusMessage* {
        for (const auto& message : messages) {
            if ((message.kind == "method return" || message.kind == "error") && name.holds(message.sender)
                && message.destination == call.sender && message.replySerial == call.serial) {
                return &message;
            }
        }
        return nullptr;
    };
    for (const auto& kinds :
         {std::vector<std::string>{"GetLayout"}, std::vector<std::string>{"AboutToShow", "AboutToShowGroup"},
          std::vector<std::string>{"Event", "EventGroup"}}) {
        for (const BusMessage* call : requests) {
            if (std::find(kinds.begin(), kinds.end(), call->member) == kinds.end()) {
                continue;
            }
            if (const BusMessage* answer = answerTo(*call)) {
                return (answer->time - requests.front()->time) * 1000.0;
            }
            break;
        }
    }
    return std::nullopt;
}

// Each thread of `pid` by id: its name ("main" for the main thread) and its voluntary context
// switches.
std::map<std::string, std::pair<std::string, long>> threadsOf(pid_t pid)
{
    std::map<std::string, std::pair<std::string, long>> threads;
    const auto tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string id = task.path().filename();
        std::string name = "main";
        if (id != std::to_string(pid)) {
            std::getline(std::ifstream(task.path() / "comm"), name);
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                threads[id] = {name, std::atol(line.c_str() + 24)};
            }
        }
    }
    return threads;
}

// The wake-ups between two readings by thread name: a thread that started meanwhile counts from
// zero, one that ended counts once (its end; what it did before is gone with it).
std::map<std::string, long> wakeupsBetween(const std::map<std::string, std::pair<std::string, long>>& before,
                                           const std::map<std::string, std::pair<std::string, long>>& after)
{
    std::map<std::string, long> byName;
    for (const auto& [id, thread] : after) {
        const auto earlier = before.find(id);
        const long wakes = thread.second - (earlier == before.end() ? 0 : earlier->second.second);
        if (wakes > 0) {
            byName[thread.first] += wakes;
        }
    }
    for (const auto& [id, thread] : before) {
        if (after.find(id) == after.end()) {
            byName[thread.first + " (ended)"] += 1;
        }
    }
    return byName;
}

struct Result {
    double wakeupsPerSecond = 0;
    std::map<std::string, long> byThread;
    std::map<std::string, int> clickTraffic; // calls the host made on the clicks
    std::map<std::string, int> idleTraffic;
    std::vector<double> openings; // ms
    int clicksUnasked = 0; // clicks after which no host asked for the menu
};

// Where the process's icon shows on the panel, `before` being the panel without it; absent when nothing was drawn within 30 s.
std::optional<cc::e2e::Geometry> iconOn(DesktopPanel& panel, const QImage& before)
{
    std::optional<QImage> shot;
    std::optional<QImage> previous;
    cc::e2e::DrawnOver icon;
    const bool drawn = cc::testsupport::waitUntil(
        [&] {
            cc::testsupport::processEventsFor(400ms);
            previous = shot;
            shot = panel.screenArea(panel.strip());
            icon = shot ? cc::e2e::drawnOver(before, *shot) : cc::e2e::DrawnOver{};
            return icon.isGlyph && previous == shot;
        },
        30s);
    if (!drawn || icon.bounds.isEmpty()) {
        return std::nullopt;
    }
    return panel.iconOnScreen(icon.bounds);
}

// Measures one process (started by `start`) on the panel; absent, with the reason printed,
// when it did not get that far.
std::optional<Result> measureOn(HeadlessDesktop& desktop, DesktopPanel& panel, const char* who, double seconds,
                                const std::function<std::unique_ptr<QProcess>()>& start)
{
    BusMonitor monitor(desktop);
    if (!monitor.started()) {
        std::fprintf(stderr, "  %s: dbus-monitor did not start\n", who);
        return std::nullopt;
    }
    // The panel as the previous process left it (a panel may have moved things about), or as
    // it came up when its picture could not be read steady within 10 s.
    const QImage panelBefore = panel.steadyPicture().value_or(panel.picture());
    auto process = start();
    if (!process || process->processId() <= 0) {
        std::fprintf(stderr, "  %s did not start\n", who);
        return std::nullopt;
    }
    const auto pid = static_cast<pid_t>(process->processId());
    const auto icon = iconOn(panel, panelBefore);
    if (!icon) {
        std::fprintf(stderr, "  %s: no icon on the panel\n", who);
        return std::nullopt;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(desktop.busAddress(), QStringLiteral("desktop-tray-bench"));
    const BusNames name = busNamesOf(bus, process->processId());
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop-tray-bench"));

    Result result;
    std::this_thread::sleep_for(2s);
    bench::waitUntilSettled(pid);
    // The pool's threads that start-up used end once they have been idle for 30 s: wait for
    // that (at most 40 s), so that what is measured is the app at rest.
    for (int i = 0; i < 40; ++i) {
        const auto threads = threadsOf(pid);
        if (std::none_of(threads.begin(), threads.end(),
                         [](const auto& thread) { return thread.second.first == "Thread (pooled)"; })) {
            break;
        }
        std::this_thread::sleep_for(1s);
    }
    const double from = wallClock();
    const auto before = threadsOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    result.byThread = wakeupsBetween(before, threadsOf(pid));
    const double to = wallClock();
    long total = 0;
    for (const auto& [thread, wakes] : result.byThread) {
        total += wakes;
    }
    result.wakeupsPerSecond = static_cast<double>(total) / seconds;
    cc::testsupport::processEventsFor(300ms);
    result.idleTraffic = trafficOf(monitor.messages(), name, from, to);

    const double clicksFrom = wallClock();
    for (const int button : {1, 3, 1, 3, 1, 3}) {
        const double clickedAt = wallClock();
        if (!panel.clickIcon(*icon, button)) {
            std::fprintf(stderr, "  %s: the icon could not be clicked\n", who);
            return std::nullopt;
        }
        std::optional<double> opening;
        cc::testsupport::waitUntil(
            [&] {
                opening = openingTime(monitor.messages(), name, clickedAt);
                return opening.has_value();
            },
            2s);
        // Whoever drew it, the menu is shown by now; Escape closes it.
        cc::testsupport::processEventsFor(700ms);
        panel.closeMenu();
        cc::testsupport::processEventsFor(700ms);
        if (opening) {
            result.openings.push_back(*opening);
        } else {
            ++result.clicksUnasked;
        }
    }
    for (const auto& [what, count] : trafficOf(monitor.messages(), name, clicksFrom, wallClock())) {
        if (what.rfind("call ", 0) == 0) {
            result.clickTraffic[what] = count;
        }
    }
    if (process->state() != QProcess::Running) {
        std::fprintf(stderr, "  %s ended while measured\n", who);
        return std::nullopt;
    }
    cc::e2e::stopProcess(*process);
    return result;
}

double slowest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

void print(const char* who, const Result& result)
{
    std::printf("  %-22s %.3f wake-ups/s idle", who, result.wakeupsPerSecond);
    if (result.openings.empty()) {
        std::printf("; no menu request from the panel (%d clicks)\n", result.clicksUnasked);
    } else {
        std::printf("; menu: median %.1f ms, slowest %.1f ms over %zu openings%s\n", bench::median(result.openings),
                    slowest(result.openings), result.openings.size(),
                    result.clicksUnasked > 0 ? " (some clicks unasked)" : "");
    }
    std::printf("    wake-ups by thread:");
    for (const auto& [name, count] : result.byThread) {
        std::printf(" %s %ld", name.c_str(), count);
    }
    std::printf("\n    the host's calls on the clicks:");
    for (const auto& [what, count] : result.clickTraffic) {
        std::printf(" [%s x%d]", what.c_str(), count);
    }
    std::printf("\n    bus traffic while idle:");
    if (result.idleTraffic.empty()) {
        std::printf(" none");
    }
    for (const auto& [what, count] : result.idleTraffic) {
        std::printf(" [%s x%d]", what.c_str(), count);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 40.0;
    std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // this process only drives the desktop
    QCoreApplication driver(argc, argv);

    const std::vector<Desktop> desktops = {
        desktopOf<cc::e2e::XfcePanel>("Xfce", "xfce4-panel"),
        desktopOf<cc::e2e::LxqtPanel>("LXQt", "lxqt-panel"),
        desktopOf<cc::e2e::PlasmaPanel>("Plasma", "plasmashell"),
        desktopOf<cc::e2e::GnomeShellPanel>("GnomeShell", "gnome-shell"),
        desktopOf<cc::e2e::CinnamonPanel>("Cinnamon", "cinnamon"),
        desktopOf<cc::e2e::Tint2Panel>("tint2", "tint2"),
        desktopOf<cc::e2e::MatePanel>("MATE", "mate-panel"),
        desktopOf<cc::e2e::SwayPanel>("sway", "sway"),
    };
    bench::Goals goals;
    int failed = 0;
    std::printf("each desktop's own panel (light), the app watching an always-watch tree of 2,000 folders; "
                "%.0f s idle each, then 6 menu openings\n",
                seconds);
    for (const Desktop& tried : desktops) {
        if (!only.empty() && std::find(only.begin(), only.end(), tried.name) == only.end()) {
            continue;
        }
        if (QStandardPaths::findExecutable(QString::fromLatin1(tried.panelProgram)).isEmpty()) {
            std::printf("%s: skipped, %s is not installed\n", tried.name, tried.panelProgram);
            continue;
        }
        std::printf("%s:\n", tried.name);
        std::fflush(stdout);
        HeadlessDesktop desktop(false);
        if (!desktop.isReady()) {
            std::fprintf(stderr, "  the virtual desktop did not start: %s\n", desktop.error().c_str());
            ++failed;
            continue;
        }
        const auto panel = tried.startPanel(desktop);
        if (!panel->ready()) {
            std::fprintf(stderr, "  the panel did not come up: %s\n", panel->error().c_str());
            ++failed;
            continue;
        }
        const std::string settingsFile = desktop.userDefaultsFile().string();
        bench::writeIdleAppSettings(desktop.home().str(), settingsFile);
        bench::setUpdateCheckDue(settingsFile, false);

        const auto peer = measureOn(desktop, *panel, "minimal Qt tray app", seconds, [&desktop] {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(desktop.environment());
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            process->start(QString::fromUtf8(CC_PEER_EXECUTABLE));
            process->waitForStarted(10000);
            return process;
        });
        const auto app = measureOn(desktop, *panel, "app", seconds, [&desktop] { return desktop.launchApp(); });
        if (!peer || !app) {
            ++failed;
            continue;
        }
        print("minimal Qt tray app", *peer);
        print("app", *app);
        std::fflush(stdout);
        goals.atMost(std::string(tried.name) + ": app idle wake-ups (minimal app's "
                         + QString::number(peer->wakeupsPerSecond, 'f', 3).toStdString() + "/s)",
                     app->wakeupsPerSecond, 0.15, "/s");
        if (!app->openings.empty()) {
            const std::string peerOpening = peer->openings.empty()
                ? std::string("not asked for")
                : QString::number(slowest(peer->openings), 'f', 1).toStdString() + " ms";
            goals.atMost(std::string(tried.name) + ": app's slowest menu opening (minimal app's " + peerOpening + ")",
                         slowest(app->openings), 50, " ms");
        }
    }
    if (failed > 0) {
        std::fprintf(stderr, "%d desktop(s) could not be measured\n", failed);
        return 1;
    }
    return goals.result();
}
