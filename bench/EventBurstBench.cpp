// CPU time to take in a burst of 10,000 new audio files written as fast as possible into a
// watched session folder: the stream's reader thread, and the main thread filtering the
// events and starting the stability waits in the real BounceWatcher. `inotifywait -m` reading
// the same burst is the peer for the reader. Prints medians and ratios. Goals: the reader at
// most 0.35x inotifywait's CPU time and at most 35 ms, the main thread at most 60 ms (0.14x,
// 14 ms and 25 ms when written, on 2 cores); exits 1 when one is missed.
//
// Diagnostics are set up as the app sets them up (warnings on, debug off). With --verbose the
// watcher's debug lines are on, and each bounce comes with a peak file the watcher drops (and
// tells of): the burst must still be taken in.
#include "BenchSupport.h"

#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Linux/Files/InotifyEventStream.h"
#include "Platform/Linux/QtLogSink.h"
#include "Platform/Linux/QtMainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace cc::platform;
using namespace std::chrono_literals;

namespace {

constexpr int fileCount = 10'000;

// Creates real inotify streams, keeps an eye on the last one, and times the main thread's
// work in each batch it delivers.
class MeasuringFactory final : public EventStreamFactory {
public:
    explicit MeasuringFactory(MainQueue& queue) : queue_(queue) {}
    std::unique_ptr<EventStream> create(const std::vector<std::string>& paths, double latency, std::uint32_t flags,
                                        EventCallback callback) override
    {
        auto wrapped = [this, callback](const std::vector<std::string>& p, const std::vector<std::uint32_t>& f) {
            const double begin = bench::threadCpuMs();
            callback(p, f);
            mainCpuMs += bench::threadCpuMs() - begin;
            seen.insert(p.begin(), p.end());
        };
        auto stream = std::make_unique<linux_backend::InotifyEventStream>(queue_, paths, latency, flags, wrapped);
        last = stream.get();
        return stream;
    }
    linux_backend::InotifyEventStream* last = nullptr;
    double mainCpuMs = 0;
    std::set<std::string> seen;

private:
    MainQueue& queue_;
};

void writeFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const auto written = ::write(fd, "RIFF", 4);
        ::close(fd);
    }
}

void writeBurst(const fs::path& folder, bool withPeaks)
{
    for (int i = 0; i < fileCount; ++i) {
        writeFile(folder / ("Bounce " + std::to_string(i) + ".wav"));
        if (withPeaks) {
            writeFile(folder / ("Bounce " + std::to_string(i) + ".wav.reapeaks"));
        }
    }
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// CPU the peer used until it fell quiet.
double peerQuietCpuMs(const bench::Child& peer, double before)
{
    double last = peer.cpuMs().value_or(before);
    for (int quiet = 0; quiet < 4;) {
        std::this_thread::sleep_for(50ms);
        const double now = peer.cpuMs().value_or(last);
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last - before;
}

} // namespace

int main(int argc, char** argv)
{
    const bool verbose = linux_backend::wantsVerboseLogging(argc, argv);
    linux_backend::configureLogging(verbose);
    linux_backend::QtLogSink logSink;
    setLogSink(&logSink);
    QCoreApplication app(argc, argv);
    const std::size_t expected = verbose ? 2 * fileCount : fileCount;
    linux_backend::QtMainQueue queue;
    SystemClock clock;
    MeasuringFactory factory(queue);
    bench::NoDefaults defaults;
    cc::SettingsStore settings(defaults);
    cc::BounceWatcher watcher({queue, clock, factory, cc::BounceWatcher::settingsOf(settings)});
    std::size_t waitsStarted = 0;

    const auto base = fs::temp_directory_path() / ("event-burst-bench-" + std::to_string(getpid()));
    constexpr int rounds = 5;
    std::vector<double> reader, main, peer;
    for (int round = 0; round < rounds; ++round) {
        const auto session = base / ("Session " + std::to_string(round));
        fs::create_directories(session);
        bench::Child inotifywait({"inotifywait", "-m", "-e",
                                  "create,modify,close_write,attrib,moved_from,moved_to,delete", session.string()});
        if (!inotifywait.waitForOutput("Watches established.", 10s)) {
            std::fprintf(stderr, "inotifywait did not start\n");
            return 1;
        }
        const double peerBefore = inotifywait.cpuMs().value_or(0);

        factory.mainCpuMs = 0;
        factory.seen.clear();
        watcher.update(FileUrl::fromPath(session.string()), std::nullopt);
        const auto readerBefore = factory.last->readerCpuTime();
        std::thread writer(writeBurst, session, verbose);
        const bool complete = runUntil([&] { return factory.seen.size() >= expected; }, 60s);
        writer.join();
        waitsStarted = watcher.watchingPaths().size() + watcher.alertedFileSizes().size();
        const auto readerUsed = factory.last->readerCpuTime() - readerBefore;
        watcher.stop();
        if (!complete) {
            std::fprintf(stderr, "round %d: only %zu of %zu files reported\n", round, factory.seen.size(), expected);
            return 1;
        }
        reader.push_back(std::chrono::duration<double, std::milli>(readerUsed).count());
        main.push_back(factory.mainCpuMs);
        peer.push_back(peerQuietCpuMs(inotifywait, peerBefore));
        std::printf("round %d: reader %.1f ms, main %.1f ms, inotifywait %.1f ms, waits started %zu\n", round,
                    reader.back(), main.back(), peer.back(), waitsStarted);
    }
    fs::remove_all(base);

    const double readerMs = bench::median(reader);
    const double mainMs = bench::median(main);
    const double peerMs = bench::median(peer);
    std::printf("Burst of %zu files%s, median of %d rounds (thread CPU time)\n", expected,
                verbose ? " (half of them peak files), debug lines on" : "", rounds);
    std::printf("  reader thread   %7.1f ms\n", readerMs);
    std::printf("  main thread     %7.1f ms\n", mainMs);
    std::printf("  inotifywait -m  %7.1f ms\n", peerMs);
    bench::Goals goals;
    goals.atMost("reader thread / inotifywait -m", readerMs / peerMs, 0.35, "x");
    goals.atMost("reader thread", readerMs, 35.0, " ms");
    goals.atMost("main thread", mainMs, 60.0, " ms");
    return goals.result();
}
