#pragma once
// Helpers shared by the benchmarks: a child process with its stderr piped, thread CPU
// clocks, medians, a big folder tree, user defaults that hold nothing.

#include "Platform/UserDefaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// `tops` x 10 x 100 folders below `root` (10: 10,111 folders in all; 50: 50,551), an empty
// file `leafFile` in each leaf.
inline void makeFolderTree(const std::filesystem::path& root, const std::string& leafFile, int tops = 10)
{
    for (int a = 0; a < tops; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 100; ++c) {
                const auto leaf = root / ("Take " + std::to_string(a)) / ("Part " + std::to_string(b))
                    / ("Folder " + std::to_string(c));
                std::filesystem::create_directories(leaf);
                if (std::FILE* file = std::fopen((leaf / leafFile).c_str(), "w")) {
                    std::fclose(file);
                }
            }
        }
    }
}

// Context switches of all the threads of a process: each voluntary one is a wake-up.
struct Switches {
    long voluntary = 0;
    long involuntary = 0;
};

// Of process `pid` ("self" for this one).
inline Switches contextSwitches(const std::string& pid = "self")
{
    Switches total;
    const std::string folder = "/proc/" + pid + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr) {
        return total;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(folder + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total.voluntary += std::atol(line.c_str() + 24);
            } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total.involuntary += std::atol(line.c_str() + 27);
            }
        }
    }
    closedir(tasks);
    return total;
}

// User defaults that hold nothing and keep nothing.
class NoDefaults final : public cc::platform::UserDefaults {
public:
    std::optional<std::string> data(const std::string&) const override { return std::nullopt; }
    void setData(const std::string&, const std::string&) override {}
    std::optional<std::string> string(const std::string&) const override { return std::nullopt; }
    void setString(const std::string&, const std::string&) override {}
    std::optional<cc::platform::Date> date(const std::string&) const override { return std::nullopt; }
    void setDate(const std::string&, cc::platform::Date) override {}
    std::optional<std::string> keepCopy() override { return std::nullopt; }
};

// The goals a benchmark states, each checked against what it measured: printed with the
// verdict, and the benchmark exits 1 when one is missed.
class Goals {
public:
    void atMost(const std::string& what, double measured, double limit, const char* unit)
    {
        const bool met = measured <= limit;
        missed_ += met ? 0 : 1;
        std::printf("goal: %s %.4g%s, at most %.4g%s: %s\n", what.c_str(), measured, unit, limit, unit,
                    met ? "met" : "MISSED");
    }
    void atLeast(const std::string& what, double measured, double limit, const char* unit)
    {
        const bool met = measured >= limit;
        missed_ += met ? 0 : 1;
        std::printf("goal: %s %.4g%s, at least %.4g%s: %s\n", what.c_str(), measured, unit, limit, unit,
                    met ? "met" : "MISSED");
    }
    int result() const { return missed_ == 0 ? 0 : 1; }

private:
    int missed_ = 0;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double threadCpuMs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// A child process whose stderr is read by us (its stdout goes nowhere), run with `environment`
// (ours unless given); killed and reaped when the object goes away.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, char* const* environment = environ)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environment) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        stderr_ = pipeFds[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stderr_ >= 0) {
            close(stderr_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads stderr until `text` appears; false on end of output or after `timeout`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{stderr_, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = read(stderr_, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // CPU time the whole process has used so far, in milliseconds.
    std::optional<double> cpuMs() const
    {
        clockid_t clock{};
        timespec time{};
        if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &time) != 0) {
            return std::nullopt;
        }
        return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
    }

private:
    pid_t pid_ = -1;
    int stderr_ = -1;
    std::string output_;
};

// A child process holding `paths` open (read-only; the first for writing when asked) until it
// is released.
struct FileHolder {
    pid_t pid = -1;
    int control = -1;
};

inline FileHolder holdFilesOpen(const std::vector<std::string>& paths, bool firstForWriting = false)
{
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only its own files: not the pipes of the holders started before it.
        const unsigned low = static_cast<unsigned>(std::min(ready[1], hold[0]));
        const unsigned high = static_cast<unsigned>(std::max(ready[1], hold[0]));
        close_range(3, low - 1, 0);
        close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // Raised, never lowered: a holder also has the descriptors it inherited.
        const auto wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(paths.size()) + 64);
        if (wanted > limit.rlim_cur) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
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
        std::fprintf(stderr, "a holder could not open its %zu files\n", paths.size());
        std::exit(1);
    }
    close(ready[0]);
    return {pid, hold[1]};
}

// Holders started one after another inherit each other's pipes, so a holder is ended, not
// waited for.
inline void release(const FileHolder& holder)
{
    close(holder.control);
    kill(holder.pid, SIGKILL);
    waitpid(holder.pid, nullptr, 0);
}

// Runs a program with its output thrown away, and waits for it.
inline void runQuietly(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(child, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace bench
