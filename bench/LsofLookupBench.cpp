// One open-session lookup against the bare `lsof -p PID -Fn` it runs, for a process holding
// 100 and 10,000 files open, in alternating rounds. Each round's lookup is set against the
// bare run next to it, so that a busy machine slows both: the median of those ratios is the
// figure (goal: at most 1.05 at each size), with the fastest and median times. What the lookup
// adds to lsof, reading the listing (the session rules over its names, in-process, fastest of
// the rounds), is measured apart against the fastest bare run (goal: at most 3 % of it). Exits
// 1 when a goal is missed. Usage: LsofLookupBench [rounds] (15 by default).
#include "BenchSupport.h"
#include "CorvenaConnect/SessionLookup.h"
#include "CorvenaConnect/SessionTracker.h"
#include "Platform/Portable/ProcessRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A child process holding `count` files of `folder` open: the session document last.
bench::FileHolder holdFilesOpen(const std::filesystem::path& folder, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count - 1; ++i) {
        paths.push_back((folder / "Media" / ("take " + std::to_string(i) + ".wav")).string());
    }
    paths.push_back((folder / "Song.rpp").string());
    return bench::holdFilesOpen(paths);
}

// lsof on its own, its output thrown away.
void bareLsof(pid_t pid)
{
    bench::runQuietly({cc::SessionLookup::lsofExecutable(), "-p", std::to_string(pid), "-Fn"});
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Function>
double seconds(Function function)
{
    const auto start = Clock::now();
    function();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    char pattern[] = "/tmp/corvena-lsof-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::filesystem::path folder = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(folder / "Media");
    for (int i = 0; i < 10000; ++i) {
        std::FILE* file = std::fopen((folder / "Media" / ("take " + std::to_string(i) + ".wav")).c_str(), "w");
        if (file) {
            std::fclose(file);
        }
    }
    std::FILE* song = std::fopen((folder / "Song.rpp").c_str(), "w");
    if (song) {
        std::fclose(song);
    }

    int status = 0;
    bench::Goals goals;
    for (const int count : {100, 10000}) {
        const auto holder = holdFilesOpen(folder, count);
        const auto expected = cc::platform::FileUrl::fromPath(folder.string());
        if (cc::SessionLookup::sessionFolderFromLsof(holder.pid, cc::SessionLookup::sessionDocumentExtensions())
            != expected) {
            std::fprintf(stderr, "lookup did not find %s\n", folder.c_str());
            status = 1;
        }
        const auto listing = cc::platform::runProcessCapturingOutput(cc::SessionLookup::lsofExecutable(),
                                                                     {"-p", std::to_string(holder.pid), "-Fn"},
                                                                     std::chrono::seconds(60), {"LC_ALL=C.UTF-8"});
        if (!listing
            || cc::SessionLookup::sessionFolderFromListing(*listing, cc::SessionLookup::sessionDocumentExtensions())
                != expected) {
            std::fprintf(stderr, "the listing did not give %s\n", folder.c_str());
            status = 1;
        }
        std::vector<double> lookup;
        std::vector<double> bare;
        std::vector<double> ratios;
        std::vector<double> reading;
        for (int round = 0; round < rounds; ++round) {
            // Alternate, so both see the same machine state.
            bare.push_back(seconds([&] { bareLsof(holder.pid); }));
            lookup.push_back(seconds([&] {
                (void)cc::SessionLookup::sessionFolderFromLsof(holder.pid,
                                                               cc::SessionLookup::sessionDocumentExtensions());
            }));
            ratios.push_back(lookup.back() / bare.back());
            reading.push_back(seconds([&] {
                (void)cc::SessionLookup::sessionFolderFromListing(listing.value_or(""),
                                                                  cc::SessionLookup::sessionDocumentExtensions());
            }));
        }
        bench::release(holder);
        const double bareTime = *std::min_element(bare.begin(), bare.end());
        const double lookupTime = *std::min_element(lookup.begin(), lookup.end());
        const double readingTime = *std::min_element(reading.begin(), reading.end());
        std::printf("%6d open files: lsof %.2f ms, lookup %.2f ms (fastest of %d); medians %.2f / %.2f ms;"
                    " per-round ratios %.3f / %.3f / %.3f (min / median / max); reading the listing %.3f ms\n",
                    count, bareTime * 1e3, lookupTime * 1e3, rounds, median(bare) * 1e3, median(lookup) * 1e3,
                    *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                    *std::max_element(ratios.begin(), ratios.end()), readingTime * 1e3);
        goals.atMost("lookup / bare lsof at " + std::to_string(count) + " open files (median of rounds)",
                     median(ratios), 1.05, "x");
        goals.atMost("reading the listing / bare lsof at " + std::to_string(count) + " open files",
                     readingTime / bareTime, 0.03, "x");
    }
    std::filesystem::remove_all(folder);
    return status != 0 ? status : goals.result();
}
