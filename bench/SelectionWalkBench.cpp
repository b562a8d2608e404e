// The add-to walk over a selected folder of 10,000 audio files against the least a listing
// must do, in this process: getdents64 over the folder, each name kept. Alternating rounds,
// medians, printed as a ratio. The walk lists the folder, tests each name and makes an entry
// of each audio file (its path, its folder's name and its version, one stat each). Goal: at
// most 4x the bare listing (2.0x when written); exits 1 when it is missed.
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

#include <dirent.h>
#include <fcntl.h>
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

// The names in `folder`, read with getdents64 straight from the descriptor.
std::size_t bareListing(const fs::path& folder)
{
    std::vector<std::string> names;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    alignas(dirent64) char buffer[32 * 1024];
    for (ssize_t length; (length = getdents64(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            names.emplace_back(entry->d_name);
        }
    }
    ::close(fd);
    return names.size();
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
    std::size_t listed = 0;
    std::vector<double> walk;
    std::vector<double> listing;
    const auto ours = [&] {
        walk.push_back(
            milliseconds([&] { found = cc::ServiceProvider::collectBounceEntries({bounces.string()}).size(); }));
    };
    const auto peer = [&] { listing.push_back(milliseconds([&] { listed = bareListing(bounces); })); };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours();
            peer();
        } else {
            peer();
            ours();
        }
    }
    fs::remove_all(folder);

    const double ratio = bench::median(walk) / bench::median(listing);
    std::printf("%d entries (%zu listed, %zu audio), %d alternating rounds, medians\n", fileCount, listed, found,
                rounds);
    std::printf("collectBounceEntries %.2f ms   getdents64 listing %.2f ms\n", bench::median(walk),
                bench::median(listing));
    bench::Goals goals;
    goals.atMost("add-to walk / bare listing", ratio, 4.0, "x");
    return goals.result();
}
