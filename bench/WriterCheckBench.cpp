// The writer check at delivery against `fuser FILE` (psmisc), for a user with 500 extra
// processes holding 20,000 files open, in one run. Two cases: nobody writes the file (every
// finished bounce), and a process holds it open for writing (the search of every process).
// Prints the fastest and median times and their ratios (goals: under 5 ms, at most 0.5x
// fuser). Usage: WriterCheckBench [rounds] (15 by default).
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

// A child process holding files open (read-only, or the first one for writing) until its pipe
// closes.
struct Holder {
    pid_t pid = -1;
    int control = -1;
};

Holder holdOpen(const std::vector<std::filesystem::path>& paths, bool firstForWriting)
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
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (open(paths[i].c_str(), i == 0 && firstForWriting ? O_WRONLY | O_APPEND : O_RDONLY) < 0) {
                _exit(2);
            }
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
        std::fprintf(stderr, "a holder could not open its files\n");
        std::exit(1);
    }
    close(ready[0]);
    return {pid, hold[1]};
}

// Holders inherit each other's pipes, so they are ended, not waited for.
void release(const Holder& holder)
{
    close(holder.control);
    kill(holder.pid, SIGKILL);
    waitpid(holder.pid, nullptr, 0);
}

// fuser on its own, its output thrown away.
void bareFuser(const std::string& path)
{
    std::vector<std::string> args{"fuser", path};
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
    if (posix_spawnp(&child, "fuser", &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(child, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

template <typename Function> double milliseconds(Function function)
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
        if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])) ||
            stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != geteuid()) {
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

    std::vector<Holder> holders;
    for (int i = 0; i < 500; ++i) {
        std::vector<std::filesystem::path> open;
        for (int j = 0; j < 40; ++j) {
            open.push_back(media[static_cast<std::size_t>((i * 40 + j) % 200)]);
        }
        if (i % 50 == 0) {
            open.back() = bounce; // some read it
        }
        holders.push_back(holdOpen(open, false));
    }
    const auto [processes, descriptors] = countUsersOpenFiles();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("user's processes: %d, open descriptors: %d\n", processes, descriptors);

    const cc::platform::linux_backend::ProcFileWriterCheck check;
    int status = 0;
    for (const bool written : {false, true}) {
        Holder writer;
        if (written) {
            writer = holdOpen({bounce}, true); // started last: found late in the search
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
            fusers.push_back(milliseconds([&] { bareFuser(bounce.string()); }));
            checks.push_back(milliseconds([&] { (void)check.isOpenForWriting(bounce.string()); }));
            const cc::platform::linux_backend::ProcFileWriterCheck fresh;
            firstChecks.push_back(milliseconds([&] { (void)fresh.isOpenForWriting(bounce.string()); }));
        }
        if (written) {
            release(writer);
        }
        const auto report = [&](const char* what, const std::vector<double>& times) {
            const double fastest = *std::min_element(times.begin(), times.end());
            const double fastestFuser = *std::min_element(fusers.begin(), fusers.end());
            std::printf("%-36s check %8.3f ms, fuser %7.2f ms (fastest of %d), ratio %.3f (goals: < 5 ms, <= 0.5);"
                        " medians %.3f / %.2f ms, ratio %.3f\n",
                        what, fastest, fastestFuser, rounds, fastest / fastestFuser, bench::median(times), bench::median(fusers),
                        bench::median(times) / bench::median(fusers));
        };
        if (written) {
            report("a writer holds it, first look:", firstChecks);
            report("a writer holds it, looked at again:", checks);
        } else {
            report("nobody writes it:", checks);
        }
    }
    for (const auto& holder : holders) {
        release(holder);
    }
    std::filesystem::remove_all(folder);
    return status;
}
