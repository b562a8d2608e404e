#include "Platform/Portable/ProcessRunner.h"

#include "Platform/Portable/UniqueFd.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cc::platform {

namespace {

class SpawnFileActions {
public:
    SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions()
    {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes()
    {
        if (ok_) {
            posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// The child starts with no blocked signals and SIGPIPE at its default, whatever the calling
// thread has set up.
bool resetSignals(SpawnAttributes& attributes)
{
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    return posix_spawnattr_setsigmask(attributes.get(), &none) == 0
        && posix_spawnattr_setsigdefault(attributes.get(), &defaults) == 0
        && posix_spawnattr_setpgroup(attributes.get(), 0) == 0 // a group of its own, killed as one
        && posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP)
        == 0;
}

bool redirect(SpawnFileActions& actions, int outputFd)
{
    bool ok = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
        && posix_spawn_file_actions_adddup2(actions.get(), outputFd, STDOUT_FILENO) == 0
        && posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors another thread opened without O_CLOEXEC do not leak into the child.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) == 0;
#endif
    return ok;
}

// Reads `fd` to its end; absent when the end has not come by `deadline`.
std::optional<std::string> readToEnd(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string output;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            return output;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            return output;
        }
    }
}

void waitForExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string_view variableName(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

} // namespace

std::vector<std::string> changedEnvironment(const std::vector<std::string>& environment,
                                            const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    result.reserve(environment.size() + changes.size());
    for (const auto& entry : environment) {
        const auto name = variableName(entry);
        const bool replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](const std::string& change) { return variableName(change) == name; });
        if (!replaced) {
            result.push_back(entry);
        }
    }
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

namespace {

// Starts `executable` with its standard output on `outputFd`; absent when it cannot be started.
std::optional<pid_t> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environmentChanges, int outputFd)
{
    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok() || !redirect(actions, outputFd) || !resetSignals(attributes)) {
        return std::nullopt;
    }

    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(arguments.size() + 1);
    argumentStorage.push_back(executable);
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argumentStorage.size() + 1);
    for (auto& argument : argumentStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentStorage;
    std::vector<char*> envp;
    if (!environmentChanges.empty()) {
        std::vector<std::string> inherited;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            inherited.emplace_back(*entry);
        }
        environmentStorage = changedEnvironment(inherited, environmentChanges);
        envp.reserve(environmentStorage.size() + 1);
        for (auto& entry : environmentStorage) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    if (posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.data(),
                    envp.empty() ? environ : envp.data())
        != 0) {
        return std::nullopt;
    }
    return pid;
}

// Whether `pid` (a child) has exited by `deadline`, reaping it then.
bool exitedBy(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
#ifdef SYS_pidfd_open
    const UniqueFd exit(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    const UniqueFd exit;
#endif
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (exit) {
            // Readable once the child has exited.
            pollfd exited{exit.get(), POLLIN, 0};
            (void)::poll(&exited, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        } else {
            ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 20) * 1000));
        }
    }
}

// What was written to `fd` (a file), from its start.
std::string readWritten(int fd)
{
    std::string output;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
            offset += count;
        } else if (count == 0 || errno != EINTR) {
            return output;
        }
    }
}

// Through a pipe, read as the child writes (where no in-memory file can be made).
std::optional<std::string> runThroughPipe(const std::string& executable, const std::vector<std::string>& arguments,
                                          std::chrono::steady_clock::time_point deadline,
                                          const std::vector<std::string>& environmentChanges)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    UniqueFd readEnd(fds[0]);
    // Room for a large listing, so the child rarely waits for the reader.
    (void)::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    UniqueFd writeEnd(fds[1]);
    const auto pid = spawn(executable, arguments, environmentChanges, writeEnd.get());
    if (!pid) {
        return std::nullopt;
    }
    // Only the child holds the write end now, so reading ends when the child closes it.
    writeEnd.reset();
    auto output = readToEnd(readEnd.get(), deadline);
    readEnd.reset();
    if (!output) {
        ::killpg(*pid, SIGKILL); // a hung lookup must not hold its worker thread for good
    }
    waitForExit(*pid);
    return output;
}

} // namespace

std::optional<std::string> runProcessCapturingOutput(const std::string& executable,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds timeout,
                                                     const std::vector<std::string>& environmentChanges)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The output goes to a file in memory: the child never waits for a reader, and this thread
    // sleeps until the child has exited, once, rather than waking for each write and again for
    // the end of the output (one wake-up fewer for every session lookup of an idle app).
    const UniqueFd output(::memfd_create("process-output", MFD_CLOEXEC));
    if (!output) {
        return runThroughPipe(executable, arguments, deadline, environmentChanges);
    }
    const auto pid = spawn(executable, arguments, environmentChanges, output.get());
    if (!pid) {
        return std::nullopt;
    }
    if (!exitedBy(*pid, deadline)) {
        ::killpg(*pid, SIGKILL); // a hung lookup must not hold its worker thread for good
        waitForExit(*pid);
        return std::nullopt;
    }
    return readWritten(output.get());
}

} // namespace cc::platform
