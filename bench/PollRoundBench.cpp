// One round of polling over a tree of 10,000 folders in which nothing changed: the CPU time
// of `PolledFolders::poll`, with GNU find reading the same folders' times
// (`find TREE -type d -newer REF`, its process start included) alongside as context, in the
// same run. Goal: a round under 15 ms of CPU (1.5 us a folder). Exits 1 when it is missed.
#include "BenchSupport.h"

#include "Platform/Linux/Files/PolledFolders.h"

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time of one `find` over the tree's folder times, started and reaped here.
double findCpuMs(const fs::path& tree, const fs::path& reference)
{
    const double before = childrenCpuMs();
    bench::Child find({"find", tree.string(), "-type", "d", "-newer", reference.string()});
    if (!find.running()) {
        return -1;
    }
    find.waitForOutput("\x01never", std::chrono::seconds(60)); // until it closes its output
    while (waitpid(find.pid(), nullptr, WNOHANG) == 0) {
    }
    return childrenCpuMs() - before;
}

} // namespace

int main()
{
    const auto base = fs::temp_directory_path() / ("poll-round-bench-" + std::to_string(getpid()));
    fs::remove_all(base);
    const auto tree = base / "tree";
    bench::makeFolderTree(tree, "note.wav");
    const auto reference = base / "reference";
    std::ofstream(reference) << "";

    std::size_t reports = 0;
    cc::platform::linux_backend::PolledFolders polled([&](std::string, std::uint32_t) { ++reports; });
    polled.add(tree.string(), cc::platform::linux_backend::PolledFolders::Existing::unreported);
    polled.poll(); // the first round reads every folder once more

    constexpr int rounds = 15;
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        const double begin = bench::threadCpuMs();
        polled.poll();
        ours.push_back(bench::threadCpuMs() - begin);
        theirs.push_back(findCpuMs(tree, reference));
    }
    fs::remove_all(base);

    const double oursMs = bench::median(ours);
    const double theirsMs = bench::median(theirs);
    std::printf("Poll round over %zu unchanged folders, median of %d rounds (CPU time)\n", polled.folderCount(),
                rounds);
    std::printf("  PolledFolders::poll   %7.2f ms (%.2f us a folder; min %.2f, max %.2f ms)\n", oursMs,
                oursMs * 1000.0 / static_cast<double>(polled.folderCount()),
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("  find -type d -newer   %7.2f ms   (the process, its start included)\n", theirsMs);
    std::printf("  ratio poll/find       %.2f\n", oursMs / theirsMs);
    std::printf("  changes reported      %zu (0 expected)\n", reports);
    bench::Goals goals;
    goals.atMost("poll round", oursMs, 15.0, " ms");
    return reports == 0 ? goals.result() : 1;
}
