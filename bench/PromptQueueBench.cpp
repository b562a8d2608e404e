// A long queue of waiting bounces, in the whole app on the scenarios' headless desktop: the
// file manager's "Add to Corvena" on a folder of 50,000 small WAV files puts them all behind
// one prompt. Measured, in alternating rounds against the same app with one file waiting
// behind its prompt (the peer: the same prompt, an empty queue):
//  - resident memory per waiting bounce: (resident with 50,000 waiting - resident with one)
//    / 49,999; goal at most 0.5 kB;
//  - quitting (SIGTERM, as at the end of a session) with 50,000 waiting, until the process has
//    exited; goal under 1 s, and exit status 0 in every round.
// Prints min / median / max. Exits 1 when a goal is missed.
// Usage: PromptQueueBench [rounds] (3 by default). Run it in a pid namespace of its own on a
// shared machine (`unshare --pid --fork --mount-proc`).
#include "BenchSupport.h"
#include "e2e/HeadlessDesktop.h"
#include "Support/QtEventLoop.h"

#include <QCoreApplication>
#include <QProcess>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using cc::testsupport::waitUntil;

constexpr const char* title = "Corvena Connect";

long residentKiB(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

struct Round {
    long residentKiB = -1;
    double quitMs = -1;
    bool exitedCleanly = false;
};

// The app with `folder`'s files waiting behind its prompt: its resident memory once the prompt
// shows and memory has settled, then how long it takes to end on SIGTERM.
Round runWith(const cc::e2e::HeadlessDesktop& desktop, const fs::path& folder)
{
    Round round;
    auto app = desktop.launchApp();
    const auto socket = desktop.runtimeDir() / "corvena-connect" / "services.sock";
    if (!waitUntil([&] { return fs::exists(socket); }, 30s)) {
        std::fprintf(stderr, "the app never listened\n");
        return round;
    }
    QProcess helper;
    helper.setProcessEnvironment(desktop.environment());
    helper.start(QStringLiteral(CC_HELPER_EXECUTABLE), {QStringLiteral("add-to"), QString::fromStdString(folder)});
    if (!desktop.waitForWindow(title, 120s)) {
        std::fprintf(stderr, "no prompt for %s\n", folder.c_str());
        return round;
    }
    // Settled: the same figure twice, half a second apart.
    long last = -2;
    waitUntil(
        [&] {
            const long now = residentKiB(app->processId());
            const bool same = now == last;
            last = now;
            cc::testsupport::processEventsFor(500ms);
            return same;
        },
        20s);
    round.residentKiB = last;
    const auto begin = Clock::now();
    ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    const bool ended = app->waitForFinished(60'000);
    round.quitMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    round.exitedCleanly = ended && app->exitStatus() == QProcess::NormalExit && app->exitCode() == 0;
    helper.waitForFinished(10'000);
    return round;
}

// "min / median / max" with `decimals` digits after the point.
std::string spread(const std::vector<double>& values, int decimals)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f", decimals, *std::min_element(values.begin(), values.end()),
                  decimals, bench::median(values), decimals, *std::max_element(values.begin(), values.end()));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QCoreApplication qt(argc, argv);
    cc::e2e::HeadlessDesktop desktop;
    if (!desktop.isReady()) {
        std::fprintf(stderr, "%s\n", desktop.error().c_str());
        return 1;
    }
    const auto masters = desktop.home().makeDir("Dropbox/Corvena Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}});
    constexpr int waiting = 50'000;
    const auto many = desktop.home().makeDir("Music/Library");
    for (int i = 0; i < waiting; ++i) {
        std::ofstream(many / ("Take " + std::to_string(i) + ".wav"), std::ios::binary) << "RIFF";
    }
    const auto one = desktop.home().makeDir("Music/Single");
    std::ofstream(one / "Take.wav", std::ios::binary) << "RIFF";

    std::vector<double> perBounce, quitMany, quitOne;
    bool clean = true;
    for (int round = 0; round < rounds; ++round) {
        Round withMany, withOne;
        if (round % 2 == 0) {
            withMany = runWith(desktop, many);
            withOne = runWith(desktop, one);
        } else {
            withOne = runWith(desktop, one);
            withMany = runWith(desktop, many);
        }
        if (withMany.residentKiB < 0 || withOne.residentKiB < 0) {
            return 1;
        }
        clean = clean && withMany.exitedCleanly && withOne.exitedCleanly;
        perBounce.push_back(static_cast<double>(withMany.residentKiB - withOne.residentKiB) * 1024.0 / (waiting - 1)
                            / 1000.0);
        quitMany.push_back(withMany.quitMs);
        quitOne.push_back(withOne.quitMs);
    }

    std::printf("A queue of %d waiting bounces against one, %d rounds (min / median / max)\n", waiting, rounds);
    std::printf("  resident memory per waiting bounce %s kB\n", spread(perBounce, 3).c_str());
    std::printf("  quit (SIGTERM until exit), %d waiting %s ms; one waiting %s ms; ratio of the medians %.2f\n",
                waiting, spread(quitMany, 1).c_str(), spread(quitOne, 1).c_str(),
                bench::median(quitMany) / std::max(0.001, bench::median(quitOne)));
    bench::Goals goals;
    goals.atMost("resident memory per waiting bounce", bench::median(perBounce), 0.5, " kB");
    goals.atMost("quit with 50,000 waiting", *std::max_element(quitMany.begin(), quitMany.end()), 1000.0, " ms");
    goals.atLeast("rounds that exited with status 0, of all", clean ? 1.0 : 0.0, 1.0, "");
    return goals.result();
}
