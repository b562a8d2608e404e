// Watch set-up for a tree of 10,000 folders: our inotify stream against `inotifywait -r`
// (inotify-tools), alternating in the same run. Prints the medians and their ratio. Then the
// main thread's share of a session change: `BounceWatcher::update` switching between two
// such trees (the walk itself runs on the stream's thread), against the same peer's set-up.
#include "BenchSupport.h"

#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Linux/Files/InotifyEventStream.h"

#include <thread>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Jobs are dropped: nothing changes in the tree while it is being watched.
class IdleMainQueue final : public cc::platform::MainQueue {
public:
    void async(cc::platform::Job) override {}
    void asyncAfter(double, cc::platform::Job) override {}
    std::unique_ptr<cc::platform::RepeatingTimer> scheduleRepeating(double, cc::platform::Job) override
    {
        return nullptr;
    }
};

fs::path makeTree(const fs::path& root)
{
    bench::makeFolderTree(root, "note.txt");
    return root;
}

void waitUntilWatching(const cc::platform::linux_backend::InotifyEventStream& stream)
{
    while (!stream.isWatching()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Until the whole tree is watched; `cpu` gets the reader thread's CPU time for the walk.
double ourSetupMs(IdleMainQueue& queue, const fs::path& root, std::size_t& watched, std::vector<double>& cpu)
{
    const auto begin = Clock::now();
    cc::platform::linux_backend::InotifyEventStream stream(queue, {root.string()}, 0.5, 0x13, [](auto&, auto&) {});
    stream.start();
    waitUntilWatching(stream);
    const auto end = Clock::now();
    cpu.push_back(std::chrono::duration<double, std::milli>(stream.readerCpuTime()).count());
    watched = stream.watchedFolderCount();
    return std::chrono::duration<double, std::milli>(end - begin).count();
}


// Real streams; the last one is kept in view so that the benchmark can wait for its walk.
class Streams final : public cc::platform::EventStreamFactory {
public:
    explicit Streams(cc::platform::MainQueue& queue) : queue_(queue) {}
    std::unique_ptr<cc::platform::EventStream> create(const std::vector<std::string>& paths, double latency,
                                                      std::uint32_t flags, cc::platform::EventCallback callback) override
    {
        auto stream = std::make_unique<cc::platform::linux_backend::InotifyEventStream>(queue_, paths, latency, flags,
                                                                                        std::move(callback));
        last = stream.get();
        return stream;
    }
    cc::platform::linux_backend::InotifyEventStream* last = nullptr;

private:
    cc::platform::MainQueue& queue_;
};

struct UpdateCost {
    double wallMs;
    double cpuMs;
};

// One session change on the main thread: the previous tree's stream stops, the next starts.
UpdateCost updateCost(cc::BounceWatcher& watcher, Streams& streams, const fs::path& tree)
{
    const double cpuBegin = bench::threadCpuMs();
    const auto begin = Clock::now();
    watcher.update(cc::platform::FileUrl::fromPath(tree.string()), std::nullopt);
    const auto end = Clock::now();
    UpdateCost cost{std::chrono::duration<double, std::milli>(end - begin).count(), bench::threadCpuMs() - cpuBegin};
    waitUntilWatching(*streams.last); // the next change comes once this tree is watched
    return cost;
}

double inotifywaitSetupMs(const fs::path& root)
{
    const auto begin = Clock::now();
    bench::Child child({"inotifywait", "-r", "-m", "-e", "create,modify,close_write,attrib,moved_from,moved_to,delete",
                        root.string()});
    if (!child.running() || !child.waitForOutput("Watches established.", std::chrono::seconds(60))) {
        throw std::runtime_error("inotifywait did not establish its watches");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

} // namespace

int main()
{
    const auto base = fs::temp_directory_path() / ("watch-setup-bench-" + std::to_string(getpid()));
    fs::remove_all(base);
    const auto tree = makeTree(base / "tree");
    const auto other = makeTree(base / "other");
    const auto empty = base / "empty";
    fs::create_directories(empty);
    IdleMainQueue queue;
    cc::platform::SystemClock clock;
    Streams streams(queue);
    bench::NoDefaults defaults;
    cc::SettingsStore settings(defaults);
    cc::BounceWatcher watcher(queue, clock, streams, settings);
    std::vector<double> updateWall, updateCpu;

    constexpr int rounds = 9;
    std::vector<double> ours, oursCpu, theirs, theirsEmpty;
    std::size_t watched = 0;
    try {
        inotifywaitSetupMs(tree); // warm the caches for both
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                ours.push_back(ourSetupMs(queue, tree, watched, oursCpu));
                theirs.push_back(inotifywaitSetupMs(tree));
            } else {
                theirs.push_back(inotifywaitSetupMs(tree));
                ours.push_back(ourSetupMs(queue, tree, watched, oursCpu));
            }
            theirsEmpty.push_back(inotifywaitSetupMs(empty));
            for (const auto& next : {tree, other}) {
                const auto cost = updateCost(watcher, streams, next);
                updateWall.push_back(cost.wallMs);
                updateCpu.push_back(cost.cpuMs);
            }
        }
        watcher.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        fs::remove_all(base);
        return 1;
    }
    fs::remove_all(base);

    const double oursMs = bench::median(ours);
    const double theirsMs = bench::median(theirs);
    const double startMs = bench::median(theirsEmpty);
    std::printf("Watch set-up, %zu folders, median of %d rounds\n", watched, rounds);
    std::printf("  inotify stream          %8.2f ms  (%.2f ms CPU on its reader thread)\n", oursMs,
                bench::median(oursCpu));
    std::printf("  inotifywait -r          %8.2f ms  (of which %.2f ms starting the process: empty folder)\n",
                theirsMs, startMs);
    std::printf("  ratio stream/inotifywait %.3f   (goal <= 0.8)\n", oursMs / theirsMs);
    std::printf("  ratio without its start  %.3f\n", oursMs / std::max(0.001, theirsMs - startMs));
    const double updateMs = bench::median(updateWall);
    std::printf("Session change (BounceWatcher::update between two such trees), main thread, median of %zu\n",
                updateWall.size());
    std::printf("  wall %.3f ms (max %.3f), CPU %.3f ms   goal <= 10 ms: ratio %.3f\n", updateMs,
                *std::max_element(updateWall.begin(), updateWall.end()), bench::median(updateCpu), updateMs / 10.0);
    std::printf("  ratio update/inotifywait set-up %.4f\n", updateMs / theirsMs);
    return 0;
}
