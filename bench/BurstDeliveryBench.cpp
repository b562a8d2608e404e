// A burst of new audio files written as fast as possible into a watched session folder, from
// the first write until the real BounceWatcher (real inotify stream, stability waits of 0.5 s
// polls over 1.0 s, no writer check) has delivered every file: the main thread's CPU time and
// the time of the last delivery, at 1,000, 10,000 and 50,000 files. Run over the app's main
// queue and, as the peer doing the same work, over a main queue that gives each delayed job
// its own Qt timer (`QTimer::singleShot`).
// Goals: main-thread CPU per file at 50,000 files within 1.5x of that at 1,000; under 1.5 s of
// main-thread CPU for 50,000 files.
// Usage: BurstDeliveryBench [rounds] [largest count] (3 and 50000 by default).
#include "BenchSupport.h"

#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Linux/Files/InotifyEventStream.h"
#include "Platform/Linux/QtMainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace cc::platform;
using namespace std::chrono_literals;

namespace {

// The peer: one Qt timer for each delayed job and each repeating timer.
class TimerPerJobQueue final : public MainQueue {
public:
    void async(Job job) override { QMetaObject::invokeMethod(&context_, std::move(job), Qt::QueuedConnection); }
    void asyncAfter(double seconds, Job job) override
    {
        const int ms = static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0));
        if (QThread::currentThread() == context_.thread()) {
            QTimer::singleShot(ms, Qt::PreciseTimer, &context_, std::move(job));
            return;
        }
        async([this, ms, job = std::move(job)]() mutable {
            QTimer::singleShot(ms, Qt::PreciseTimer, &context_, std::move(job));
        });
    }
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double, Job) override { return nullptr; }

private:
    QObject context_;
};

class StreamFactory final : public EventStreamFactory {
public:
    explicit StreamFactory(MainQueue& queue) : queue_(queue) {}
    std::unique_ptr<EventStream> create(const std::vector<std::string>& paths, double latency, std::uint32_t flags,
                                        EventCallback callback) override
    {
        return std::make_unique<linux_backend::InotifyEventStream>(queue_, paths, latency, flags, std::move(callback));
    }

private:
    MainQueue& queue_;
};

void writeBurst(const fs::path& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto path = folder / ("Bounce " + std::to_string(i) + ".wav");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const auto written = ::write(fd, "RIFF", 4);
            ::close(fd);
        }
    }
}

struct Delivery {
    double mainCpuMs = 0;
    double lastDeliveredS = 0;
};

std::optional<Delivery> deliverBurst(MainQueue& queue, const fs::path& session, int count)
{
    fs::create_directories(session);
    SystemClock clock;
    StreamFactory factory(queue);
    bench::NoDefaults defaults;
    cc::SettingsStore settings(defaults);
    cc::BounceWatcher watcher({queue, clock, factory, cc::BounceWatcher::settingsOf(settings)});
    int delivered = 0;
    auto lastDelivery = std::chrono::steady_clock::now();
    QEventLoop loop;
    watcher.onBounceDetected = [&](const FileUrl&, const std::string&) {
        lastDelivery = std::chrono::steady_clock::now();
        if (++delivered == count) {
            loop.quit();
        }
    };
    watcher.update(FileUrl::fromPath(session.string()), std::nullopt);
    QCoreApplication::processEvents();

    const double cpuBefore = bench::threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::thread writer(writeBurst, session, count);
    QTimer::singleShot(std::chrono::seconds(30 + count / 500), &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuUsed = bench::threadCpuMs() - cpuBefore;
    writer.join();
    watcher.stop();
    fs::remove_all(session);
    if (delivered < count) {
        std::fprintf(stderr, "only %d of %d files delivered\n", delivered, count);
        return std::nullopt;
    }
    return Delivery{cpuUsed, std::chrono::duration<double>(lastDelivery - start).count()};
}

struct Series {
    std::vector<double> cpuMs, lastS;
};

void printSeries(const char* name, int count, const Series& s)
{
    const auto [cpuMin, cpuMax] = std::minmax_element(s.cpuMs.begin(), s.cpuMs.end());
    const auto [lastMin, lastMax] = std::minmax_element(s.lastS.begin(), s.lastS.end());
    std::printf("  %-22s %6d files: main CPU %8.1f / %8.1f / %8.1f ms (%.1f us a file), last delivered "
                "%6.2f / %6.2f / %6.2f s\n",
                name, count, *cpuMin, bench::median(s.cpuMs), *cpuMax, bench::median(s.cpuMs) * 1000.0 / count,
                *lastMin, bench::median(s.lastS), *lastMax);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int largest = argc > 2 ? std::max(1000, std::atoi(argv[2])) : 50'000;
    std::vector<int> counts = {1000, 10'000, 50'000};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n > largest; }), counts.end());

    const auto base = fs::temp_directory_path() / ("burst-delivery-bench-" + std::to_string(getpid()));
    linux_backend::QtMainQueue ours;
    TimerPerJobQueue peer;
    std::map<int, Series> oursByCount, peerByCount;
    for (const int count : counts) {
        for (int round = 0; round < rounds; ++round) {
            for (const bool isOurs : {true, false}) {
                const auto result =
                    deliverBurst(isOurs ? static_cast<MainQueue&>(ours) : peer,
                                 base / ("Session " + std::to_string(count) + "-" + std::to_string(round)), count);
                if (!result) {
                    fs::remove_all(base);
                    return 1;
                }
                auto& series = (isOurs ? oursByCount : peerByCount)[count];
                series.cpuMs.push_back(result->mainCpuMs);
                series.lastS.push_back(result->lastDeliveredS);
            }
        }
    }
    fs::remove_all(base);

    std::printf("Burst to all delivered, %d rounds (min / median / max)\n", rounds);
    for (const int count : counts) {
        printSeries("main queue", count, oursByCount[count]);
        printSeries("peer: timer per job", count, peerByCount[count]);
        std::printf("  %-22s %6d files: main CPU ratio main queue / peer %.2f\n", "", count,
                    bench::median(oursByCount[count].cpuMs) / bench::median(peerByCount[count].cpuMs));
    }
    bench::Goals goals;
    const auto perFile = [&](int count) { return bench::median(oursByCount[count].cpuMs) / count; };
    if (oursByCount.count(1000) != 0 && oursByCount.count(counts.back()) != 0 && counts.back() > 1000) {
        goals.atMost("main CPU a file at " + std::to_string(counts.back()) + " / at 1,000 files",
                     perFile(counts.back()) / perFile(1000), 1.5, "x");
    }
    if (oursByCount.count(50'000) != 0) {
        goals.atMost("main CPU for 50,000 files", bench::median(oursByCount[50'000].cpuMs) / 1000.0, 1.5, "s");
    }
    return goals.result();
}
