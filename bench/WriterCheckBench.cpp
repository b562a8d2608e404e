// The writer check at delivery against `fuser FILE` (psmisc), for a user with 500 extra
// processes holding 20,000 files open, in one run. Two cases: nobody writes the file (every
// finished bounce), and a process holds it open for writing (the search of every process).
// Prints the fastest and median times and their ratios. Goals: nobody writes, under 0.08 ms
// (0.026 ms when written; fuser searches every process whatever the answer, so it is context
// there); a writer holds it, the first search of a check that has not seen that writer, at
// most 0.25x fuser, which does the same search. Exits 1 when one is missed. Usage: WriterCheckBench [rounds] (15 by default).
#include "BenchSupport.h"
#include "Platform/Linux/Processes/ProcFileWriterCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <typename Function>
double milliseconds(Function function)
{
    const auto start = Clock::now();
    function();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The user's processes and their open descriptors, as the check sees them.
std::pair<int, int> countUsersOpenFiles()
{
    int processes = 0;
    int descriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        struct stat owner {};
        if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))
            || stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != geteuid()) {
            continue;
        }
        ++processes;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(entry.path() / "fd", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            ++descriptors;
        }
    }
    return {processes, descriptors};
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    char pattern[] = "/tmp/corvena-writer-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::filesystem::path folder = pattern;
    std::vector<std::filesystem::path> media;
    for (int i = 0; i < 200; ++i) {
        media.push_back(folder / ("take " + std::to_string(i) + ".wav"));
        std::FILE* file = std::fopen(media.back().c_str(), "w");
        if (file) {
            std::fclose(file);
        }
    }
    const auto bounce = folder / "Bounce.wav";
    if (std::FILE* file = std::fopen(bounce.c_str(), "w")) {
        std::fclose(file);
    }

    std::vector<bench::FileHolder> holders;
    for (int i = 0; i < 500; ++i) {
        std::vector<std::string> open;
        for (int j = 0; j < 40; ++j) {
            open.push_back(media[static_cast<std::size_t>((i * 40 + j) % 200)].string());
        }
        if (i % 50 == 0) {
            open.back() = bounce.string(); // some read it
        }
        holders.push_back(bench::holdFilesOpen(open));
    }
    const auto [processes, descriptors] = countUsersOpenFiles();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("user's processes: %d, open descriptors: %d\n", processes, descriptors);

    const cc::platform::linux_backend::ProcFileWriterCheck check;
    int status = 0;
    bench::Goals goals;
    for (const bool written : {false, true}) {
        bench::FileHolder writer;
        if (written) {
            writer = bench::holdFilesOpen({bounce.string()}, true); // started last: found late in the search
        }
        if (check.isOpenForWriting(bounce.string()) != written) {
            std::fprintf(stderr, "the check answered wrongly\n");
            status = 1;
        }
        std::vector<double> checks;
        std::vector<double> firstChecks; // by a check that has not seen this writer before
        std::vector<double> fusers;
        for (int round = 0; round < rounds; ++round) {
            // Alternate, so all see the same machine state.
            fusers.push_back(milliseconds([&] { bench::runQuietly({"fuser", bounce.string()}); }));
            checks.push_back(milliseconds([&] { (void)check.isOpenForWriting(bounce.string()); }));
            const cc::platform::linux_backend::ProcFileWriterCheck fresh;
            firstChecks.push_back(milliseconds([&] { (void)fresh.isOpenForWriting(bounce.string()); }));
        }
        if (written) {
            bench::release(writer);
        }
        const auto report = [&](const char* what, const std::vector<double>& times) {
            const double fastest = *std::min_element(times.begin(), times.end());
            const double fastestFuser = *std::min_element(fusers.begin(), fusers.end());
            std::printf("%-36s check %8.3f ms, fuser %7.2f ms (fastest of %d), ratio %.3f;"
                        " medians %.3f / %.2f ms, ratio %.3f\n",
                        what, fastest, fastestFuser, rounds, fastest / fastestFuser, bench::median(times),
                        bench::median(fusers), bench::median(times) / bench::median(fusers));
        };
        const auto fastest = [](const std::vector<double>& times) {
            return *std::min_element(times.begin(), times.end());
        };
        if (written) {
            report("a writer holds it, first look:", firstChecks);
            report("a writer holds it, looked at again:", checks);
            goals.atMost("a writer holds it, first look / fuser (fastest)", fastest(firstChecks) / fastest(fusers),
                         0.25, "x");
        } else {
            report("nobody writes it:", checks);
            goals.atMost("nobody writes it (fastest)", fastest(checks), 0.08, " ms");
        }
    }
    for (const auto& holder : holders) {
        bench::release(holder);
    }
    std::filesystem::remove_all(folder);
    return status != 0 ? status : goals.result();
}
