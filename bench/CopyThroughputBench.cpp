// Copy throughput of copyFileAtomically against cp(1) followed by an fsync of its copy, in the
// same run, on a cache-hot 1 GiB file in $TMPDIR (point it at a real disk: tmpfs hides what
// writeback and block allocation cost), for a new file and for one that replaces a file of the
// same size: alternating rounds, median of each. copyFileAtomically flushes the copy to disk
// before renaming it into place and cp does not, so cp + fsync is the like-for-like peer; plain
// cp is printed for reference only. Dirty data of one round is flushed (untimed) before the
// next starts.
// Checks (exit 1 on a miss): new and replace each at least 1.1x the rate of cp + fsync; the
// per-copy work that keeps links of other users out of a copy (the destination folder
// resolved component by component through a link, the source opened by the link rules, the
// temporary file's mark set and removed, the clean-up's scan of the folder), timed on its own,
// at most 2 % of the same run's 1 GiB copy.
#include "CopyBenchSupport.h"
#include "BenchSupport.h"
#include "Platform/Portable/FileCopy.h"
#include "Platform/Portable/FileSystemLimits.h"
#include "Platform/Portable/LinkFollowing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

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
    std::string fileSystem;
    if (const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        fileSystem = cc::platform::fileSystemTypeOf(fd);
        close(fd);
    }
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

    // The link rules and marks, per copy, measured apart: averaged over many repetitions.
    const fs::path destination = folder / "Studio/Masters";
    fs::create_directories(destination);
    fs::create_symlink(destination, folder / "Own Masters"); // reached through the user's own link
    for (int i = 0; i < 20; ++i) {
        std::FILE* file = std::fopen((destination / ("Take " + std::to_string(i) + ".wav")).c_str(), "w");
        std::fclose(file);
    }
    const int repetitions = 2000;
    const auto perCall = [&](const std::function<void()>& step) {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < repetitions; ++i) {
            step();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / repetitions;
    };
    const std::string linkedFolder = (folder / "Own Masters").string();
    const double resolveFolder = perCall([&] { cc::platform::CopyDestination opened(linkedFolder); });
    const double openSource = perCall([&] {
        close(cc::platform::openFollowing(source.string(), O_RDONLY | O_NONBLOCK, cc::platform::FollowLinks::ownAtEnd));
    });
    const int marked = open(ours.c_str(), O_WRONLY | O_CLOEXEC);
    const double mark = perCall([&] {
        cc::platform::markTemporaryCopy(marked);
        fremovexattr(marked, "user.corvena-connect.copy");
    });
    close(marked);
    const cc::platform::CopyDestination scanned(linkedFolder);
    const double cleanUp = perCall([&] { scanned.removeAbandonedCopies(); });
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
    std::printf("1 GiB, cache-hot, %d alternating rounds, medians, on %s\n", rounds, fileSystem.c_str());
    // Our copies reach the disk before they are renamed into place: cp with an fsync does the same work.
    report("new", oursNew, "cp", cpNew);
    report("replace", oursReplace, "cp", cpReplace);
    goals.atLeast("new file, rate / cp + fsync", report("new", oursNew, "cp+fsync", cpSyncNew), 1.1, "x");
    goals.atLeast("replace, rate / cp + fsync", report("replace", oursReplace, "cp+fsync", cpSyncReplace), 1.1, "x");
    const double overhead = resolveFolder + openSource + mark + cleanUp;
    const double share = overhead / median(oursNew);
    std::printf("link rules and marks per copy: %.1f us (folder %.1f, source %.1f, mark %.1f, clean-up %.1f) = "
                "%.4f %% of the 1 GiB copy\n",
                overhead * 1e6, resolveFolder * 1e6, openSource * 1e6, mark * 1e6, cleanUp * 1e6, share * 100);
    goals.atMost("link rules and marks, share of a 1 GiB copy", share * 100, 2.0, "%");
    return goals.result();
}
