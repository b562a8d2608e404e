// Identifying the running applications (every /proc entry of the user) against
// `ps -u UID -o comm=`, which reads the same entries, in the same run, with 500 extra
// processes of the user running. Prints the fastest and median times and their ratios
// (goal: a scan under 2 ms, at most 1x ps). The remembered scan is measured twice: while the
// extra processes are young (read at every scan, as a launcher may still become a DAW) and
// once they are older than that (the idle machine's case; the run waits for it, about 30 s).
// Usage: ProcScanBench [rounds] [processes] (25 and 500 by default).
#include "BenchSupport.h"
#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Platform/ProcessRunner.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int userProcessCount()
{
    int count = 0;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? 1 : 0;
        }
        closedir(proc);
    }
    return count;
}

// ps on its own, its output read to the end; the time until it has exited.
double psOnce(const std::string& uid)
{
    const auto start = Clock::now();
    (void)cc::platform::runProcessCapturingOutput("/usr/bin/ps", {"-u", uid, "-o", "comm="});
    return millisecondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 25;
    const int extra = argc > 2 ? std::max(0, std::atoi(argv[2])) : 500;
    std::vector<std::unique_ptr<bench::Child>> sleepers;
    for (int i = 0; i < extra; ++i) {
        sleepers.push_back(std::make_unique<bench::Child>(std::vector<std::string>{"sleep", "600"}));
    }
    const auto uid = std::to_string(::getuid());
    std::vector<double> ps;
    std::vector<double> cold;
    std::vector<double> warm;
    std::vector<double> young;
    const auto started = Clock::now();
    std::size_t listed = 0;
    cc::platform::linux_backend::ProcApplicationList remembering;
    (void)remembering.scan();
    for (int round = 0; round < rounds; ++round) {
        ps.push_back(psOnce(uid));
        {
            // A fresh list works out what every process is.
            cc::platform::linux_backend::ProcApplicationList fresh;
            const auto start = Clock::now();
            listed = fresh.scan().size();
            cold.push_back(millisecondsSince(start));
        }
        // The app's list remembers what each process is between scans.
        const auto start = Clock::now();
        (void)remembering.scan();
        young.push_back(millisecondsSince(start));
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(32));
    for (int round = 0; round < rounds; ++round) {
        ps.push_back(psOnce(uid));
        const auto start = Clock::now();
        (void)remembering.scan();
        warm.push_back(millisecondsSince(start));
    }
    const auto fastest = [](const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); };
    std::printf("%d processes on the machine, %zu of them listed for this user (%d started here)\n", userProcessCount(),
                listed, extra);
    std::printf("ps -u %s -o comm=: %.2f ms fastest, %.2f ms median (%d rounds)\n", uid.c_str(), fastest(ps),
                bench::median(ps), rounds);
    std::printf("scan, first time: %.2f ms fastest, %.2f ms median; ratio to ps %.3f / %.3f\n", fastest(cold),
                bench::median(cold), fastest(cold) / fastest(ps), bench::median(cold) / bench::median(ps));
    std::printf("scan, remembered, processes young: %.2f ms fastest, %.2f ms median; ratio to ps %.3f / %.3f\n",
                fastest(young), bench::median(young), fastest(young) / fastest(ps), bench::median(young) / bench::median(ps));
    std::printf("scan, remembered: %.2f ms fastest, %.2f ms median; ratio to ps %.3f / %.3f (goal < 2 ms, <= 1x)\n",
                fastest(warm), bench::median(warm), fastest(warm) / fastest(ps), bench::median(warm) / bench::median(ps));
    return 0;
}
