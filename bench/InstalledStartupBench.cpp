// The app's start to idle against a minimal Qt tray app (bench/MinimalTrayApp.cpp), in the same
// run on the headless desktop of the whole-app scenarios (Xvfb, openbox, an XEmbed tray):
//  - start: from the exec until the process's tray window is embedded in the tray's panel,
//    the median of N alternating runs (goal: at most 1.2x the peer's);
//  - resident memory once it has settled (a second without wake-ups), the median of the same
//    runs (goal: at most 1.15x), with where the difference lies: the libraries the peer does not
//    map, and the private memory of both.
// The app is the installed one when given (argument, or CC_APP_UNDER_TEST), else the build's;
// it runs with one destination folder and an always-watch folder, as a set-up user has it,
// in two cases: the day's first start, when its update check is due (the request goes out:
// the machine may have no route to the server, the libraries it loads are the same), and a
// later start of the same day, when the check is not due.
// Exits 1 when a goal is missed in either case.
// Usage: InstalledStartupBench [APP] [RUNS] (10 runs of each by default, after one warm-up).
#include "BenchSupport.h"
#include "ProcessIdle.h"

#include "CorvenaConnect/UpdateChecker.h"
#include "e2e/HeadlessDesktop.h"
#include "e2e/XcbReply.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

using cc::e2e::xcbReply;

// Watches the display for a process's window inside the tray's panel.
class TrayWatch {
public:
    explicit TrayWatch(const QString& display)
        : connection_(xcb_connect(display.toUtf8().constData(), nullptr), &xcb_disconnect)
    {
        if (xcb_connection_has_error(connection_.get()) != 0) {
            return;
        }
        pidAtom_ = atom("_NET_WM_PID");
        findPanels(xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root, 0);
    }

    bool hasPanel() const { return !panels_.empty(); }

    // Whether a viewable window of `pid` is below one of the tray's panels: its icon is embedded.
    bool embedded(pid_t pid) const
    {
        for (const xcb_window_t panel : panels_) {
            if (below(panel, pid, 0)) {
                return true;
            }
        }
        return false;
    }

private:
    xcb_atom_t atom(const char* name) const
    {
        const auto r = xcbReply(xcb_intern_atom_reply(
            connection_.get(), xcb_intern_atom(connection_.get(), 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::vector<xcb_window_t> children(xcb_window_t window) const
    {
        const auto tree =
            xcbReply(xcb_query_tree_reply(connection_.get(), xcb_query_tree(connection_.get(), window), nullptr));
        if (!tree) {
            return {};
        }
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        return {first, first + xcb_query_tree_children_length(tree.get())};
    }

    std::string className(xcb_window_t window) const
    {
        const auto property = xcbReply(xcb_get_property_reply(
            connection_.get(),
            xcb_get_property(connection_.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
        if (!property) {
            return {};
        }
        const auto* text = static_cast<const char*>(xcb_get_property_value(property.get()));
        return {text, text + xcb_get_property_value_length(property.get())};
    }

    bool isViewableWindowOf(xcb_window_t window, pid_t pid) const
    {
        const auto property = xcbReply(xcb_get_property_reply(
            connection_.get(), xcb_get_property(connection_.get(), 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (!property || xcb_get_property_value_length(property.get()) != 4
            || *static_cast<const uint32_t*>(xcb_get_property_value(property.get())) != static_cast<uint32_t>(pid)) {
            return false;
        }
        const auto attributes = xcbReply(xcb_get_window_attributes_reply(
            connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The tray's windows, wherever the window manager put them (it frames the panel).
    void findPanels(xcb_window_t window, int depth)
    {
        for (const xcb_window_t child : children(window)) {
            if (className(child).find("trayer") != std::string::npos) {
                panels_.push_back(child);
            } else if (depth < 4) {
                findPanels(child, depth + 1);
            }
        }
    }

    bool below(xcb_window_t window, pid_t pid, int depth) const
    {
        for (const xcb_window_t child : children(window)) {
            if (isViewableWindowOf(child, pid) || (depth < 8 && below(child, pid, depth + 1))) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    std::vector<xcb_window_t> panels_;
};

// Resident memory of each mapped file (and "[anon]" for the rest), in kB, from smaps.
std::map<std::string, long> residentByMapping(pid_t pid)
{
    std::map<std::string, long> resident;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    std::string current = "[anon]";
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            resident[current] += std::atol(line.c_str() + 4);
        } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            // "start-end perms offset dev inode   path"
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, path;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            current = path.empty() || path[0] == '[' ? "[anon]" : path;
        }
    }
    return resident;
}

struct Run {
    double startMs = 0;
    long rssKb = 0;
    long anonKb = 0;
    std::map<std::string, long> mappings;
};

// Starts the program, waits until its icon is in the tray and it has settled, then ends it.
std::optional<Run> startToIdle(const std::string& program, const TrayWatch& tray, char* const* environment)
{
    const auto start = Clock::now();
    bench::Child child({program}, environment);
    if (!child.running()) {
        return std::nullopt;
    }
    const auto deadline = start + std::chrono::seconds(30);
    while (!tray.embedded(child.pid())) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "%s: no tray icon after 30 s\n", program.c_str());
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    Run run;
    run.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bench::waitUntilSettled(child.pid());
    run.rssKb = bench::statusKb(child.pid(), "VmRSS");
    run.anonKb = bench::statusKb(child.pid(), "RssAnon");
    run.mappings = residentByMapping(child.pid());
    return run;
}

// The next start is the day's first: its update check is due.
void makeUpdateCheckDue(const cc::e2e::HeadlessDesktop& desktop)
{
    QSettings settings(QString::fromStdString(desktop.userDefaultsFile().string()), QSettings::IniFormat);
    settings.remove(QString::fromLatin1(cc::UpdateChecker::lastCheckKey));
    settings.sync();
}

double medianOf(const std::vector<Run>& runs, double (*field)(const Run&))
{
    std::vector<double> values;
    for (const auto& run : runs) {
        values.push_back(field(run));
    }
    return bench::median(values);
}

} // namespace

int main(int argc, char** argv)
{
    std::string app = CC_APP_EXECUTABLE;
    if (const char* underTest = std::getenv("CC_APP_UNDER_TEST"); underTest != nullptr && *underTest != '\0') {
        app = underTest;
    }
    if (argc > 1 && *argv[1] != '\0') {
        app = argv[1];
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QCoreApplication application(argc, argv);

    cc::e2e::HeadlessDesktop desktop;
    if (!desktop.isReady()) {
        std::fprintf(stderr, "the headless desktop did not start: %s\n", desktop.error().c_str());
        return 1;
    }
    const auto exports = desktop.home().makeDir("Music/Exports");
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}, .alwaysWatch = exports});
    std::vector<std::string> variables;
    for (const QString& variable : desktop.environment().toStringList()) {
        variables.push_back(variable.toStdString());
    }
    std::vector<char*> environment;
    for (auto& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);

    const TrayWatch tray(desktop.display());
    if (!tray.hasPanel()) {
        std::fprintf(stderr, "no tray panel on the display\n");
        return 1;
    }
    std::printf("app: %s; peer: minimal Qt tray app; %d alternating runs of each after a warm-up\n", app.c_str(), runs);
    std::fflush(stdout);
    std::vector<Run> dueRuns, laterRuns, peerRuns;
    for (int i = 0; i <= runs; ++i) {
        makeUpdateCheckDue(desktop);
        auto due = startToIdle(app, tray, environment.data());
        auto later = startToIdle(app, tray, environment.data());
        auto peer = startToIdle(CC_PEER_EXECUTABLE, tray, environment.data());
        if (!due || !later || !peer) {
            return 1;
        }
        if (i > 0) { // the first of each warms the file cache
            dueRuns.push_back(std::move(*due));
            laterRuns.push_back(std::move(*later));
            peerRuns.push_back(std::move(*peer));
        }
    }

    const auto startMs = [](const Run& r) { return r.startMs; };
    const auto rssKb = [](const Run& r) { return static_cast<double>(r.rssKb); };
    const auto anonKb = [](const Run& r) { return static_cast<double>(r.anonKb); };
    const double peerStart = medianOf(peerRuns, startMs);
    const double peerRss = medianOf(peerRuns, rssKb);
    std::printf("minimal Qt tray app: start to tray icon %.0f ms, idle RSS %.0f kB (private %.0f kB)\n", peerStart,
                peerRss, medianOf(peerRuns, anonKb));
    bench::Goals goals;
    for (const auto& [name, appRuns] : {std::pair<const char*, const std::vector<Run>&>{"update check due", dueRuns},
                                        {"update check not due", laterRuns}}) {
        const double appStart = medianOf(appRuns, startMs);
        const double appRss = medianOf(appRuns, rssKb);
        std::printf(
            "app, %s: start to tray icon %.0f ms, ratio %.2fx; idle RSS %.0f kB, ratio %.2fx; private %.0f kB\n", name,
            appStart, peerStart > 0 ? appStart / peerStart : 0.0, appRss, peerRss > 0 ? appRss / peerRss : 0.0,
            medianOf(appRuns, anonKb));
        goals.atMost(std::string(name) + ": start to tray icon / minimal app",
                     peerStart > 0 ? appStart / peerStart : 0.0, 1.2, "x");
        goals.atMost(std::string(name) + ": idle RSS / minimal app", peerRss > 0 ? appRss / peerRss : 0.0, 1.15, "x");

        // Where the difference lies: resident pages of the files only the app maps (last run).
        const auto& appMappings = appRuns.back().mappings;
        const auto& peerMappings = peerRuns.back().mappings;
        std::vector<std::pair<long, std::string>> onlyApp;
        long onlyAppTotal = 0;
        for (const auto& [path, kb] : appMappings) {
            if (path != "[anon]" && peerMappings.count(path) == 0 && kb > 0) {
                onlyApp.emplace_back(kb, path);
                onlyAppTotal += kb;
            }
        }
        std::sort(onlyApp.rbegin(), onlyApp.rend());
        std::printf("  files only the app maps: %ld kB resident in all; the largest:\n", onlyAppTotal);
        for (std::size_t i = 0; i < onlyApp.size() && i < 10; ++i) {
            std::printf("    %6ld kB  %s\n", onlyApp[i].first, onlyApp[i].second.c_str());
        }
    }
    std::fflush(stdout);
    return goals.result();
}
