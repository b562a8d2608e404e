#include "Platform/Linux/Desktop/XdgUrlOpener.h"

#include "Platform/Portable/Url.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace cc::platform::linux_backend {

namespace {

// Waits for `pid` until `deadline`; the exit status, or absent when it is still running.
std::optional<int> waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (result < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

XdgUrlOpener::XdgUrlOpener(std::string program, std::chrono::milliseconds timeout)
    : program_(std::move(program)), timeout_(timeout)
{
}

bool XdgUrlOpener::openURL(const std::string& url)
{
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->isAbsolute() || url.front() == '-') {
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string program = program_;
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }

    const auto status = waitUntil(pid, std::chrono::steady_clock::now() + timeout_);
    if (!status) {
        std::thread([pid] {
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
    return *status == 0;
}

} // namespace cc::platform::linux_backend
