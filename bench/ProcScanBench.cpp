// Identifying the running applications (every /proc entry of the user), with 500 extra
// processes of the user running, and `ps -u UID -o comm=` reading the same entries in the same
// run as context (its process start included). Prints the fastest and median times. The
// remembered scan is measured while the extra processes are young (read at every scan, as a
// launcher may still become a DAW), once they are older than that (the idle machine's case;
// the run waits for it, about 30 s), and again with four times as many old processes.
// Goals: the remembered scan of the idle machine under 1.5 ms (median) at 500 processes, and
// linear: its cost a listed process with four times as many within 1.5x. Exits 1 when one is
// missed. Usage: ProcScanBench [rounds] [processes] (25 and 500 by default).
#include "BenchSupport.h"
#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Platform/Portable/ProcessRunner.h"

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
    // Each extra process keeps a pipe to this one.
    if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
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
    const auto fastest = [](const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end());
    };
    std::printf("%d processes on the machine, %zu of them listed for this user (%d started here)\n", userProcessCount(),
                listed, extra);
    std::printf("ps -u %s -o comm=: %.2f ms fastest, %.2f ms median (%d rounds)\n", uid.c_str(), fastest(ps),
                bench::median(ps), rounds);
    std::printf("scan, first time: %.2f ms fastest, %.2f ms median; ratio to ps %.3f / %.3f\n", fastest(cold),
                bench::median(cold), fastest(cold) / fastest(ps), bench::median(cold) / bench::median(ps));
    std::printf("scan, remembered, processes young: %.2f ms fastest, %.2f ms median; ratio to ps %.3f / %.3f\n",
                fastest(young), bench::median(young), fastest(young) / fastest(ps),
                bench::median(young) / bench::median(ps));
    std::printf("scan, remembered: %.2f ms fastest, %.2f ms median; ratio to ps %.3f / %.3f\n", fastest(warm),
                bench::median(warm), fastest(warm) / fastest(ps), bench::median(warm) / bench::median(ps));
    bench::Goals goals;
    goals.atMost("remembered scan, " + std::to_string(listed) + " processes listed (median)", bench::median(warm), 1.5,
                 " ms");

    // Four times as many, aged as well.
    const std::size_t listedBefore = listed;
    for (int i = 0; i < 3 * extra; ++i) {
        sleepers.push_back(std::make_unique<bench::Child>(std::vector<std::string>{"sleep", "600"}));
    }
    const auto moreStarted = Clock::now();
    listed = remembering.scan().size();
    std::this_thread::sleep_until(moreStarted + std::chrono::seconds(32));
    std::vector<double> more;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        listed = remembering.scan().size();
        more.push_back(millisecondsSince(start));
    }
    const double perProcess = bench::median(warm) / static_cast<double>(std::max<std::size_t>(1, listedBefore));
    const double perProcessMore = bench::median(more) / static_cast<double>(std::max<std::size_t>(1, listed));
    std::printf("scan, remembered, %zu processes listed: %.2f ms fastest, %.2f ms median; %.2f us a process against "
                "%.2f us with %zu\n",
                listed, fastest(more), bench::median(more), perProcessMore * 1e3, perProcess * 1e3, listedBefore);
    goals.atMost("remembered scan, cost a process with four times as many / with " + std::to_string(listedBefore),
                 perProcessMore / perProcess, 1.5, "x");
    return goals.result();
}
