#pragma once
// A child process at rest: start-up done, its resident memory.

#include "BenchSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

// A field of /proc/PID/status in kB (VmRSS, RssAnon, RssFile, ...); 0 when absent.
inline long statusKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return 0;
}

// Waits until the process has settled: a second with at most one wake-up, for at most 60 s.
inline void waitUntilSettled(pid_t pid)
{
    const std::string id = std::to_string(pid);
    for (int i = 0; i < 60; ++i) {
        const long start = contextSwitches(id).voluntary;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (contextSwitches(id).voluntary - start <= 1) {
            return;
        }
    }
}

} // namespace bench
