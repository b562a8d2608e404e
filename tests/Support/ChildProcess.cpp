#include "Support/ChildProcess.h"

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace cc::testsupport {

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments)
{
    std::vector<std::string> storage{executable};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
        pid_ = pid;
    }
}

ChildProcess::~ChildProcess()
{
    kill();
}

void ChildProcess::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
}

bool ChildProcess::waitUntilOpen(int fd, const std::string& path, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto link = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::read_symlink(link, error) == path && !error) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

ChildProcess holdingFilesOpen(const std::vector<std::string>& paths, const std::string& sleepExecutable)
{
    // bash -c 'exec 3<"$1" 4<"$2" ...; exec "$0" 600' SLEEP PATH...
    std::string script = "exec";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        script += " " + std::to_string(i + 3) + "<\"$" + std::to_string(i + 1) + "\"";
    }
    script += "; exec \"$0\" 600";
    std::vector<std::string> arguments{"-c", script, sleepExecutable};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return ChildProcess("/bin/bash", arguments);
}

std::string reaperStandIn(const std::filesystem::path& folder)
{
    return dawStandIn(folder, "reaper");
}

std::string dawStandIn(const std::filesystem::path& folder, const std::string& name)
{
    const auto path = folder / "bin" / name;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink("/bin/sleep", path);
    return path.string();
}

} // namespace cc::testsupport
