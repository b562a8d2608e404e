// The add-to walk over a selected folder of 10,000 audio files against `ls -f` of the same
// folder, in the same run: alternating rounds, medians, printed as a ratio. The whole request
// (helper start to prompt queue) may take at most 3 × `ls -f`; the walk is the part of it that
// lists and tests the files, so it should stay well inside that.
#include "BenchSupport.h"
#include "CopyBenchSupport.h"
#include "CorvenaConnect/ServiceProvider.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 10'000;

template <typename Work>
double milliseconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const fs::path folder = fs::temp_directory_path() / ("corvena-walk-bench-" + std::to_string(getpid()));
    const fs::path bounces = folder / "Bounces";
    fs::create_directories(bounces);
    for (int i = 0; i < fileCount; ++i) {
        std::ofstream(bounces / ("take " + std::to_string(i) + (i % 10 == 0 ? ".txt" : ".wav"))) << "RIFF";
    }

    std::size_t found = 0;
    std::vector<double> walk;
    std::vector<double> ls;
    for (int round = 0; round < rounds; ++round) {
        walk.push_back(
            milliseconds([&] { found = cc::ServiceProvider::collectBounceEntries({bounces.string()}).size(); }));
        ls.push_back(milliseconds([&] {
            if (!bench::runCommand({"sh", "-c", "exec ls -f \"$0\" > /dev/null", bounces.string()})) {
                std::fprintf(stderr, "ls failed\n");
                std::exit(1);
            }
        }));
    }
    fs::remove_all(folder);

    const double ratio = bench::median(walk) / bench::median(ls);
    std::printf("%d entries (%zu audio), %d alternating rounds, medians\n", fileCount, found, rounds);
    std::printf("collectBounceEntries %.2f ms   ls -f %.2f ms   time ratio %.2f %s\n", bench::median(walk),
                bench::median(ls), ratio, ratio <= 3.0 ? "(inside the 3x budget)" : "(above the 3x budget)");
    return 0;
}
