// Watch set-up for a tree of 10,000 folders: our inotify stream against `inotifywait -r`
// (inotify-tools), alternating in the same run. Prints the medians and their ratio.
#include "BenchSupport.h"

#include "Platform/Linux/Files/InotifyEventStream.h"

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

// 10 x 10 x 100 folders below the root: 10,110 folders in all, a small file in each leaf.
fs::path makeTree(const fs::path& root)
{
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 100; ++c) {
                const auto leaf = root / ("Take " + std::to_string(a)) / ("Part " + std::to_string(b)) /
                                  ("Folder " + std::to_string(c));
                fs::create_directories(leaf);
                std::FILE* file = std::fopen((leaf / "note.txt").c_str(), "w");
                if (file != nullptr) {
                    std::fclose(file);
                }
            }
        }
    }
    return root;
}

double ourSetupMs(IdleMainQueue& queue, const fs::path& root, std::size_t& watched, std::vector<double>& cpu)
{
    const double cpuBegin = bench::threadCpuMs();
    const auto begin = Clock::now();
    cc::platform::linux_backend::InotifyEventStream stream(queue, {root.string()}, 0.5, 0x13, [](auto&, auto&) {});
    stream.start();
    const auto end = Clock::now();
    cpu.push_back(bench::threadCpuMs() - cpuBegin);
    watched = stream.watchedFolderCount();
    return std::chrono::duration<double, std::milli>(end - begin).count();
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
    const auto empty = base / "empty";
    fs::create_directories(empty);
    IdleMainQueue queue;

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
        }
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
    std::printf("  inotify stream          %8.2f ms  (%.2f ms CPU)\n", oursMs, bench::median(oursCpu));
    std::printf("  inotifywait -r          %8.2f ms  (of which %.2f ms starting the process: empty folder)\n",
                theirsMs, startMs);
    std::printf("  ratio stream/inotifywait %.3f   (goal <= 0.8)\n", oursMs / theirsMs);
    std::printf("  ratio without its start  %.3f\n", oursMs / std::max(0.001, theirsMs - startMs));
    return 0;
}
