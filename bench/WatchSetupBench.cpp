// Watch set-up for trees of 10,000 and 50,000 folders: our inotify stream against
// `inotifywait -r` (inotify-tools) doing the same work (a watch on every folder), alternating in
// the same run. Prints min / median / max and the ratio of the medians (goal: at most 0.4x at
// both sizes). Then the main thread's share of a session change: `BounceWatcher::update`
// switching between two 10,000-folder trees (the walk itself runs on the stream's thread),
// against the same peer's set-up (goal: under 1.5 ms; 0.2-0.45 ms when written). Exits 1 when
// a goal is missed.
// Usage: WatchSetupBench [rounds] (9 by default).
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

fs::path makeTree(const fs::path& root, int tops = 10)
{
    bench::makeFolderTree(root, "note.txt", tops);
    return root;
}

std::string spread(const std::vector<double>& values)
{
    char text[96];
    std::snprintf(text, sizeof text, "%8.2f / %8.2f / %8.2f", *std::min_element(values.begin(), values.end()),
                  bench::median(values), *std::max_element(values.begin(), values.end()));
    return text;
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
                                                      std::uint32_t flags,
                                                      cc::platform::EventCallback callback) override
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

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const auto base = fs::temp_directory_path() / ("watch-setup-bench-" + std::to_string(getpid()));
    fs::remove_all(base);
    const auto empty = base / "empty";
    fs::create_directories(empty);
    IdleMainQueue queue;
    cc::platform::SystemClock clock;
    Streams streams(queue);
    bench::NoDefaults defaults;
    cc::SettingsStore settings(defaults);
    bench::Goals goals;

    std::printf("Watch set-up until every folder is watched, %d rounds (min / median / max)\n", rounds);
    std::vector<double> updateWall, updateCpu;
    double theirs10k = 0;
    try {
        for (const int tops : {10, 50}) {
            const auto tree = makeTree(base / ("tree" + std::to_string(tops)), tops);
            std::vector<double> ours, oursCpu, theirs, theirsEmpty, oursEmpty, unused;
            std::size_t watched = 0;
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
                std::size_t none = 0;
                oursEmpty.push_back(ourSetupMs(queue, empty, none, unused));
            }
            const double ratio = bench::median(ours) / bench::median(theirs);
            std::printf("  %zu folders:\n", watched);
            std::printf("    inotify stream     %s ms  (%.2f ms CPU on its reader thread, median; on an empty "
                        "folder: %.2f ms)\n",
                        spread(ours).c_str(), bench::median(oursCpu), bench::median(oursEmpty));
            std::printf("    inotifywait -r     %s ms  (starting it on an empty folder: %.2f ms)\n",
                        spread(theirs).c_str(), bench::median(theirsEmpty));
            std::printf("    ratio stream / inotifywait %.3f; without the peer's start %.3f\n", ratio,
                        bench::median(ours) / std::max(0.001, bench::median(theirs) - bench::median(theirsEmpty)));
            goals.atMost("set-up of " + std::to_string(watched) + " folders / inotifywait -r", ratio, 0.4, "x");
            if (tops == 10) {
                theirs10k = bench::median(theirs);
                const auto other = makeTree(base / "other");
                cc::BounceWatcher watcher({queue, clock, streams, cc::BounceWatcher::settingsOf(settings)});
                for (int round = 0; round < rounds; ++round) {
                    for (const auto& next : {tree, other}) {
                        const auto cost = updateCost(watcher, streams, next);
                        updateWall.push_back(cost.wallMs);
                        updateCpu.push_back(cost.cpuMs);
                    }
                }
                watcher.stop();
                fs::remove_all(other);
            }
            fs::remove_all(tree);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        fs::remove_all(base);
        return 1;
    }
    fs::remove_all(base);

    const double updateMs = bench::median(updateWall);
    std::printf("Session change (BounceWatcher::update between two 10,111-folder trees), main thread, %zu changes\n",
                updateWall.size());
    std::printf("  wall %s ms, CPU %.3f ms median; ratio update / inotifywait set-up %.4f\n",
                spread(updateWall).c_str(), bench::median(updateCpu), updateMs / theirs10k);
    goals.atMost("session change on the main thread", updateMs, 1.5, " ms");
    return goals.result();
}
