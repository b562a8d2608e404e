// A selection of 10,000 files in one folder handed to the app by the helper, from the
// helper's start until the add-to walk has turned it into entries for the prompt queue,
// against `ls -f` of the same folder in the same run: alternating rounds, medians, printed as
// a ratio and in milliseconds. Goal: at most 2 × `ls -f`; exits 1 when it is missed.
#include "CopyBenchSupport.h"
#include "BenchSupport.h"
#include "CorvenaConnect/ServiceProvider.h"
#include "Platform/Linux/Services/ServiceRequestAnswer.h"
#include "Platform/Linux/Services/ServicesSocket.h"

#include <QCoreApplication>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace linux_backend = cc::platform::linux_backend;

namespace {

constexpr int fileCount = 10'000;
using Clock = std::chrono::steady_clock;

// Walks each selection into bounce entries, as the add-to service does before it queues them.
class WalkingProvider final : public cc::platform::ServicesProvider {
public:
    void performService(const std::string&, const cc::platform::Pasteboard& pasteboard, const std::string&,
                        std::optional<std::string>&) override
    {
        receivedAt = Clock::now();
        entries = cc::ServiceProvider::collectBounceEntries(cc::ServiceProvider::selection(pasteboard)).size();
        queuedAt = Clock::now();
    }
    std::size_t entries = 0;
    Clock::time_point receivedAt;
    Clock::time_point queuedAt;
};

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const fs::path root = fs::temp_directory_path() / ("corvena-request-bench-" + std::to_string(getpid()));
    const fs::path bounces = root / "Bounces";
    const fs::path runtime = root / "run";
    fs::create_directories(bounces);
    fs::create_directories(runtime / "corvena-connect");
    fs::permissions(runtime / "corvena-connect", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // CC_HELPER_UNDER_TEST names another helper (an installed one, or an earlier build's).
    const char* helperUnderTest = std::getenv("CC_HELPER_UNDER_TEST");
    std::vector<std::string> helperArgv{helperUnderTest != nullptr ? helperUnderTest : CC_HELPER_EXECUTABLE, "add-to"};
    for (int i = 0; i < fileCount; ++i) {
        const fs::path file = bounces / ("take " + std::to_string(i) + ".wav");
        std::ofstream(file) << "RIFF";
        helperArgv.push_back(file.string());
    }

    QCoreApplication app(argc, argv);
    auto acquisition = linux_backend::ServicesSocket::tryAcquire(runtime / "corvena-connect" / "services.sock");
    if (!acquisition.socket) {
        std::fprintf(stderr, "no socket: %s\n", acquisition.message.c_str());
        return 1;
    }
    WalkingProvider provider;
    acquisition.socket->start([&provider](const linux_backend::ServicesSocket::Request& request) {
        return linux_backend::answerServiceRequest(&provider, request.bytes, request.oversized);
    });

    std::vector<char*> argvPointers;
    for (auto& argument : helperArgv) {
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);

    std::vector<double> request;
    std::vector<double> delivery;
    std::vector<double> ls;
    for (int round = 0; round < rounds; ++round) {
        provider.entries = 0;
        const auto start = Clock::now();
        pid_t helper = -1;
        if (posix_spawn(&helper, argvPointers[0], nullptr, nullptr, argvPointers.data(), environ) != 0) {
            std::fprintf(stderr, "helper did not start\n");
            return 1;
        }
        int status = 0;
        while (waitpid(helper, &status, WNOHANG) == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || provider.entries != fileCount) {
            std::fprintf(stderr, "request failed (status %d, %zu entries)\n", status, provider.entries);
            return 1;
        }
        request.push_back(millisecondsBetween(start, provider.queuedAt));
        delivery.push_back(millisecondsBetween(start, provider.receivedAt));

        const auto lsStart = Clock::now();
        if (!bench::runCommand({"sh", "-c", "exec ls -f \"$0\" > /dev/null", bounces.string()})) {
            std::fprintf(stderr, "ls failed\n");
            return 1;
        }
        ls.push_back(millisecondsBetween(lsStart, Clock::now()));
    }
    acquisition.socket.reset();
    fs::remove_all(root);

    const double ratio = bench::median(request) / bench::median(ls);
    std::printf("%d selected files, %d alternating rounds, medians\n", fileCount, rounds);
    std::printf("helper start to queue entries %.2f ms   ls -f %.2f ms   time ratio %.2f\n", bench::median(request),
                bench::median(ls), ratio);
    std::printf("of which: helper start to the provider's call %.2f ms, the walk of the selection %.2f ms\n",
                bench::median(delivery), bench::median(request) - bench::median(delivery));
    bench::Goals goals;
    goals.atMost("helper start to queued entries / ls -f", ratio, 2.0, "x");
    return goals.result();
}
