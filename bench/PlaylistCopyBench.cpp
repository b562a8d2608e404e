// The playlist service's copies against cp(1) followed by fsync of each copy, in the same
// run: a selection of 24 cache-hot files of 24 MiB each is turned into a project folder by
// `createCorvenaPlaylist` (walk, prompt answered at once, folder, atomic copies on the utility
// queue, link, notice) and copied by one `cp FILE… DIR` plus an fsync of every copy (the
// service flushes each copy before it takes its name). Alternating rounds, medians, printed
// as a ratio (goal: at most 1.1 × the time of cp + fsync; exits 1 when it is missed). Dirty
// data of one round is flushed (untimed) before the next starts.
#include "BenchSupport.h"
#include "CopyBenchSupport.h"
#include "CorvenaConnect/ServiceProvider.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakePasteboard.h"
#include "Doubles/InMemoryUserDefaults.h"

#include "Doubles/RecordingUrlOpener.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Platform/Portable/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using bench::median;
using bench::timedSeconds;

namespace {

constexpr int fileCount = 24;
constexpr std::size_t fileSize = std::size_t{24} << 20;

// The user presses "Create" at once.
class CreatingUser final : public cc::platform::AlertPresenter {
public:
    cc::platform::AlertResponse runModal(const cc::platform::AlertContent& alert) override
    {
        cc::platform::AlertResponse response;
        if (const auto* field = std::get_if<cc::platform::TextFieldAccessory>(&alert.accessory)) {
            response.stringValue = field->stringValue;
        }
        if (alert.messageText != "Create Corvena playlist") {
            std::fprintf(stderr, "unexpected alert: %s — %s\n", alert.messageText.c_str(),
                         alert.informativeText.c_str());
        }
        return response;
    }
};

// Waits for the copies as the progress window's loop would, without a window.
class WaitingProgress final : public cc::platform::ProgressPresenter {
public:
    void runUntilFinished(const cc::platform::ProgressContent&, cc::platform::ProgressMonitor& monitor) override
    {
        while (!monitor.isFinished()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path folder = fs::temp_directory_path() / ("corvena-playlist-bench-" + std::to_string(getpid()));
    const fs::path sources = folder / "Mixes";
    const fs::path root = folder / "Projects";
    const fs::path cpTarget = folder / "cp";
    fs::create_directories(sources);
    fs::create_directories(root);
    std::vector<std::string> files;
    for (int i = 0; i < fileCount; ++i) {
        files.push_back((sources / ("take " + std::to_string(i) + ".wav")).string());
        bench::writeRandomFile(files.back(), fileSize, static_cast<std::uint64_t>(i));
    }

    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings(defaults);
    settings.setProjectsRootPath(root.string());
    CreatingUser user;
    cc::doubles::FakeApplication application;
    cc::platform::NotificationCenter center;
    cc::doubles::RecordingUserNotifications notifications;
    cc::doubles::RecordingUrlOpener opener;
    WaitingProgress progress;
    cc::platform::ThreadPool utility;
    cc::platform::linux_backend::QtMainQueue mainQueue; // only a refused request's alert would run on it
    cc::ServiceProvider provider({
        [&]() -> cc::SettingsStore& { return settings; },
        []() -> cc::BounceAlertController& {
            std::fprintf(stderr, "the playlist service reached for the prompt queue\n");
            std::abort();
        },
        user,
        application,
        center,
        notifications,
        opener,
        progress,
        utility,
        mainQueue,
    });

    const auto playlist = [&] {
        std::optional<std::string> error;
        provider.createCorvenaPlaylist(cc::doubles::FakePasteboard({sources.string()}), "", error);
        return !error && fs::exists(root / "Mixes" / "take 0.wav")
            && fs::file_size(root / "Mixes" / ("take " + std::to_string(fileCount - 1) + ".wav")) == fileSize;
    };
    const auto cpAndFsync = [&] {
        fs::create_directory(cpTarget);
        std::vector<std::string> args{"cp"};
        args.insert(args.end(), files.begin(), files.end());
        args.push_back(cpTarget.string());
        if (!bench::runCommand(args)) {
            return false;
        }
        for (const auto& file : files) {
            if (!bench::fsyncFile(cpTarget / fs::path(file).filename())) {
                return false;
            }
        }
        return true;
    };
    cpAndFsync(); // warms the cache
    fs::remove_all(cpTarget);

    std::vector<double> ours;
    std::vector<double> peer;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(timedSeconds(folder, playlist));
        peer.push_back(timedSeconds(folder, cpAndFsync));
        fs::remove_all(root / "Mixes");
        fs::remove_all(cpTarget);
    }
    fs::remove_all(folder);

    const double mib = static_cast<double>(fileCount) * static_cast<double>(fileSize) / (1 << 20);
    const double ratio = median(ours) / median(peer);
    std::printf("%d files, %.0f MiB, cache-hot, %d alternating rounds, medians\n", fileCount, mib, rounds);
    std::printf("createCorvenaPlaylist %.3f s (%.0f MiB/s)   cp + fsync %.3f s (%.0f MiB/s)\n", median(ours),
                mib / median(ours), median(peer), mib / median(peer));
    bench::Goals goals;
    goals.atMost("playlist copies / cp + fsync", ratio, 1.1, "x");
    return goals.result();
}
