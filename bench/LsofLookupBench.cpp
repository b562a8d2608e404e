// One open-session lookup against the bare `lsof -p PID -Fn` it runs, for a process holding
// 100 and 10,000 files open. Prints the fastest and median times and their ratios
// (goal: <= 1.05). Usage: LsofLookupBench [rounds] (15 by default).
#include "CorvenaConnect/SessionTracker.h"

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

// A child process holding `count` files of `folder` open until its pipe closes.
struct Holder {
    pid_t pid = -1;
    int control = -1;
};

Holder holdFilesOpen(const std::filesystem::path& folder, int count)
{
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(count) + 64);
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int i = 0; i < count - 1; ++i) {
            const auto path = folder / "Media" / ("take " + std::to_string(i) + ".wav");
            if (open(path.c_str(), O_RDONLY) < 0) {
                _exit(2);
            }
        }
        if (open((folder / "Song.rpp").c_str(), O_RDONLY) < 0) {
            _exit(2);
        }
        const char ok = 1;
        (void)!write(ready[1], &ok, 1);
        char byte;
        (void)!read(hold[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) {
        std::fprintf(stderr, "the holder could not open %d files\n", count);
        std::exit(1);
    }
    close(ready[0]);
    return {pid, hold[1]};
}

void release(const Holder& holder)
{
    close(holder.control);
    int status = 0;
    waitpid(holder.pid, &status, 0);
}

// lsof on its own, its output thrown away.
void bareLsof(pid_t pid)
{
    const std::string pidText = std::to_string(pid);
    std::string executable = cc::SessionTracker::lsofExecutable();
    std::vector<std::string> args{executable, "-p", pidText, "-Fn"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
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
    for (const int count : {100, 10000}) {
        const auto holder = holdFilesOpen(folder, count);
        const auto expected = cc::platform::FileUrl::fromPath(folder.string());
        if (cc::SessionTracker::sessionFolderFromLsof(holder.pid, cc::SessionTracker::sessionDocumentExtensions())
            != expected) {
            std::fprintf(stderr, "lookup did not find %s\n", folder.c_str());
            status = 1;
        }
        std::vector<double> lookup;
        std::vector<double> bare;
        for (int round = 0; round < rounds; ++round) {
            // Alternate, so both see the same machine state.
            bare.push_back(seconds([&] { bareLsof(holder.pid); }));
            lookup.push_back(seconds([&] {
                (void)cc::SessionTracker::sessionFolderFromLsof(holder.pid,
                                                                cc::SessionTracker::sessionDocumentExtensions());
            }));
        }
        release(holder);
        // The fastest round of each is the least disturbed by other work on the machine.
        const double bareTime = *std::min_element(bare.begin(), bare.end());
        const double lookupTime = *std::min_element(lookup.begin(), lookup.end());
        std::printf("%6d open files: lsof %.2f ms, lookup %.2f ms (fastest of %d), ratio %.3f (goal <= 1.05);"
                    " medians %.2f / %.2f ms, ratio %.3f\n",
                    count, bareTime * 1e3, lookupTime * 1e3, rounds, lookupTime / bareTime, median(bare) * 1e3,
                    median(lookup) * 1e3, median(lookup) / median(bare));
    }
    std::filesystem::remove_all(folder);
    return status;
}
