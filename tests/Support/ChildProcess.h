#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cc::testsupport {

// A real child process started with posix_spawn; killed and reaped when the object goes away.
class ChildProcess {
public:
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }
    ChildProcess& operator=(ChildProcess&&) = delete;

    // 0 when it could not be started.
    pid_t pid() const { return pid_; }
    // Waits (bounded) until descriptor `fd` of the child refers to `path`.
    bool waitUntilOpen(int fd, const std::string& path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Kills the child and reaps it.
    void kill();

private:
    pid_t pid_ = 0;
};

// A child holding `paths` open on descriptors 3, 4, ... (a shell that opens them, then
// replaces itself with `sleep`), so its open files can be listed.
ChildProcess holdingFilesOpen(const std::vector<std::string>& paths, const std::string& sleepExecutable = "/bin/sleep");

// A stand-in DAW: an executable named `reaper` (a link to /bin/sleep) in `folder`/bin; its
// path. Started through `holdingFilesOpen` or `ChildProcess`, it is listed as REAPER.
std::string reaperStandIn(const std::filesystem::path& folder);
// The same for any DAW: an executable named `name` (a link to /bin/sleep) in `folder`/bin.
std::string dawStandIn(const std::filesystem::path& folder, const std::string& name);

} // namespace cc::testsupport
