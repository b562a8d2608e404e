// Copy throughput of copyFileAtomically against cp(1), in the same run, on a cache-hot 1 GiB
// file: alternating rounds, median of each, printed as ratios (goal: at least 0.95).
// copyFileAtomically flushes the copy to disk before renaming it into place and cp does not,
// so cp followed by fsync of its copy is measured too: that is the like-for-like peer.
// Dirty data of one round is flushed (untimed) before the next starts.
#include "CopyBenchSupport.h"
#include "BenchSupport.h"
#include "Platform/FileCopy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::fsyncFile;
using bench::median;
using bench::timedSeconds;

namespace {

constexpr std::uintmax_t fileSize = std::uintmax_t{1} << 30;

bool runCp(const std::string& from, const std::string& to)
{
    return bench::runCommand({"cp", from, to});
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path folder = fs::temp_directory_path() / ("corvena-copy-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path source = folder / "source.wav";
    const fs::path ours = folder / "ours.wav";
    const fs::path theirs = folder / "cp.wav";
    bench::writeRandomFile(source, fileSize);
    runCp(source.string(), theirs.string()); // warm the cache
    fs::remove(theirs);

    const auto copyOurs = [&](cc::platform::CopyMode mode) {
        return [&, mode] { return !cc::platform::copyFileAtomically(source.string(), ours.string(), mode); };
    };
    const auto copyCp = [&] { return runCp(source.string(), theirs.string()); };
    const auto copyCpAndFsync = [&] { return runCp(source.string(), theirs.string()) && fsyncFile(theirs); };

    std::vector<double> oursNew, cpNew, cpSyncNew, oursReplace, cpReplace, cpSyncReplace;
    const auto fresh = [&] {
        fs::remove(ours);
        fs::remove(theirs);
    };
    for (int round = 0; round < rounds; ++round) {
        fresh();
        oursNew.push_back(timedSeconds(folder, copyOurs(cc::platform::CopyMode::createNew)));
        cpNew.push_back(timedSeconds(folder, copyCp));
        // Both files now exist: replace them.
        oursReplace.push_back(timedSeconds(folder, copyOurs(cc::platform::CopyMode::replaceExisting)));
        cpReplace.push_back(timedSeconds(folder, copyCp));
        fs::remove(theirs);
        cpSyncNew.push_back(timedSeconds(folder, copyCpAndFsync));
        cpSyncReplace.push_back(timedSeconds(folder, copyCpAndFsync));
    }
    fs::remove_all(folder);

    const double gib = static_cast<double>(fileSize) / (1 << 30);
    const auto report = [&](const char* what, const std::vector<double>& mine, const char* peerName,
                            const std::vector<double>& peer) {
        const double mineRate = gib / median(mine);
        const double peerRate = gib / median(peer);
        std::printf("%-8s copyFileAtomically %.2f GiB/s   %-10s %.2f GiB/s   ratio %.3f\n", what, mineRate, peerName,
                    peerRate, mineRate / peerRate);
        return mineRate / peerRate;
    };
    bench::Goals goals;
    std::printf("1 GiB, cache-hot, %d alternating rounds, medians\n", rounds);
    // Our copies reach the disk before they are renamed into place: cp with an fsync does the same work.
    report("new", oursNew, "cp", cpNew);
    report("replace", oursReplace, "cp", cpReplace);
    goals.atLeast("new file, rate / cp + fsync", report("new", oursNew, "cp+fsync", cpSyncNew), 1.1, "x");
    goals.atLeast("replace, rate / cp + fsync", report("replace", oursReplace, "cp+fsync", cpSyncReplace), 1.1, "x");
    return goals.result();
}
