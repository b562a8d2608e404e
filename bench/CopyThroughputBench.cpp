// Copy throughput of copyFileAtomically against cp(1), in the same run, on a cache-hot 1 GiB
// file: alternating rounds, median of each, printed as ratios (goal: at least 0.95).
// copyFileAtomically flushes the copy to disk before renaming it into place and cp does not,
// so cp followed by fsync of its copy is measured too: that is the like-for-like peer.
// Dirty data of one round is flushed (untimed) before the next starts.
#include "Platform/FileCopy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uintmax_t fileSize = std::uintmax_t{1} << 30;

bool runCp(const std::string& from, const std::string& to)
{
    std::vector<std::string> args{"cp", from, to};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool fsyncFile(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

void flushEverything(const fs::path& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

void writeSource(const fs::path& path)
{
    std::vector<char> block(std::size_t{1} << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::ofstream out(path, std::ios::binary);
    for (std::uintmax_t written = 0; written < fileSize; written += block.size()) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

double seconds(const fs::path& folder, const std::function<bool()>& work)
{
    flushEverything(folder);
    const auto start = Clock::now();
    if (!work()) {
        std::fprintf(stderr, "copy failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    writeSource(source);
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
        oursNew.push_back(seconds(folder, copyOurs(cc::platform::CopyMode::createNew)));
        cpNew.push_back(seconds(folder, copyCp));
        // Both files now exist: replace them.
        oursReplace.push_back(seconds(folder, copyOurs(cc::platform::CopyMode::replaceExisting)));
        cpReplace.push_back(seconds(folder, copyCp));
        fs::remove(theirs);
        cpSyncNew.push_back(seconds(folder, copyCpAndFsync));
        cpSyncReplace.push_back(seconds(folder, copyCpAndFsync));
    }
    fs::remove_all(folder);

    const double gib = static_cast<double>(fileSize) / (1 << 30);
    const auto report = [&](const char* what, const std::vector<double>& mine, const char* peerName,
                            const std::vector<double>& peer) {
        const double mineRate = gib / median(mine);
        const double peerRate = gib / median(peer);
        std::printf("%-8s copyFileAtomically %.2f GiB/s   %-10s %.2f GiB/s   ratio %.3f %s\n", what, mineRate,
                    peerName, peerRate, mineRate / peerRate,
                    mineRate / peerRate >= 0.95 ? "(goal met)" : "(below goal 0.95)");
    };
    std::printf("1 GiB, cache-hot, %d alternating rounds, medians\n", rounds);
    report("new", oursNew, "cp", cpNew);
    report("replace", oursReplace, "cp", cpReplace);
    report("new", oursNew, "cp+fsync", cpSyncNew);
    report("replace", oursReplace, "cp+fsync", cpSyncReplace);
    return 0;
}
