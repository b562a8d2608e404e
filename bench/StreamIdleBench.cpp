// The event stream left idle over a 2,000-folder tree: wake-ups per second of this process
// (voluntary context switches of all its threads) while nothing changes, with every folder
// watched live and with every folder polled, against `inotifywait -m -r` over the same tree
// in the same run. Usage: StreamIdleBench [seconds] (20 by default). Goals: at most one
// wake-up in the whole measurement while nothing is polled (0.05/s in 20 s), and at most one
// per polling round (every 2 s) and one more otherwise; exits 1 when one is missed.
#include "BenchSupport.h"

#include "Platform/Linux/Files/InotifyEventStream.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace cc::platform;

namespace {

class IdleMainQueue final : public MainQueue {
public:
    void async(Job) override {}
    void asyncAfter(double, Job) override {}
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double, Job) override { return nullptr; }
};

// 20 x 100 folders below `root`.
void makeTree(const fs::path& root)
{
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 100; ++b) {
            fs::create_directories(root / ("Take " + std::to_string(a)) / ("Part " + std::to_string(b)));
        }
    }
}

// Wake-ups per second of process `pid` over `seconds`, this thread asleep meanwhile.
double wakeupsPerSecond(const std::string& pid, int seconds)
{
    const auto before = bench::contextSwitches(pid).voluntary;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto woken = bench::contextSwitches(pid).voluntary - before - (pid == "self" ? 1 : 0); // our own sleep
    return static_cast<double>(woken) / seconds;
}

double streamWakeups(IdleMainQueue& queue, const fs::path& tree, bool polled, int seconds, std::size_t& folders)
{
    linux_backend::InotifyStreamOptions options;
    if (polled) {
        options.watchKindFor = [](std::int64_t) { return linux_backend::WatchKind::polled; };
    }
    linux_backend::InotifyEventStream stream(
        queue, {tree.string()}, 0.5, 0x13, [](auto&, auto&) {}, options);
    stream.start();
    while (!stream.isWatching()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    folders = polled ? stream.polledFolderCount() : stream.watchedFolderCount();
    return wakeupsPerSecond("self", seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const auto base = fs::temp_directory_path() / ("stream-idle-bench-" + std::to_string(getpid()));
    fs::remove_all(base);
    const auto tree = base / "tree";
    makeTree(tree);
    IdleMainQueue queue;

    std::size_t watched = 0;
    std::size_t polled = 0;
    const double live = streamWakeups(queue, tree, false, seconds, watched);
    const double polling = streamWakeups(queue, tree, true, seconds, polled);
    double peer = -1;
    {
        bench::Child inotifywait(
            {"inotifywait", "-m", "-r", "-e", "create,modify,close_write,moved_to", tree.string()});
        if (inotifywait.waitForOutput("Watches established.", std::chrono::seconds(30))) {
            peer = wakeupsPerSecond(std::to_string(inotifywait.pid()), seconds);
        }
    }
    fs::remove_all(base);

    std::printf("Idle stream over %zu folders, %d s each (wake-ups per second)\n", watched, seconds);
    std::printf("  watched live     %6.3f /s\n", live);
    std::printf("  polled (%zu)   %6.3f /s\n", polled, polling);
    std::printf("  inotifywait -m   %6.3f /s\n", peer);
    std::printf("  live - inotifywait %+.3f /s\n", live - peer);
    bench::Goals goals;
    goals.atMost("watched live, idle", live, 1.0 / seconds, "/s");
    goals.atMost("polled, idle", polling, 0.5 + 1.0 / seconds, "/s");
    return goals.result();
}
