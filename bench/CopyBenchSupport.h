#pragma once
// Helpers of the copy benchmarks: the peer commands, flushes and source files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs `args` (looked up on PATH) and waits; true when it exited with 0.
inline bool runCommand(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool fsyncFile(const std::filesystem::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// Writes back every dirty page of the file system that holds `folder`.
inline void flushEverything(const std::filesystem::path& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// `size` bytes of pseudo-random data (whole MiB), different for each seed.
inline void writeRandomFile(const std::filesystem::path& path, std::uintmax_t size, std::uint64_t seed = 0)
{
    std::vector<char> block(std::size_t{1} << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ seed;
    std::ofstream out(path, std::ios::binary);
    for (std::uintmax_t written = 0; written < size; written += block.size()) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// Seconds `work` takes, after the dirty data of earlier rounds was flushed; exits when it fails.
inline double timedSeconds(const std::filesystem::path& folder, const std::function<bool()>& work)
{
    flushEverything(folder);
    const auto start = std::chrono::steady_clock::now();
    if (!work()) {
        std::fprintf(stderr, "copy failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace bench
