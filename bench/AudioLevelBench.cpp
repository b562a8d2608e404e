// The level shown in the prompt against `sox FILE -n stats` (Debian's sox), which reads the
// same file and works out its peak and RMS: a five-minute 48 kHz 24-bit stereo WAV, warm in
// the page cache, measured in alternating rounds, CPU time of one core each.
// Checks (exit 1 on a miss): our measurement takes at most 0.5 s of CPU, and at most 0.5× the
// CPU time of sox; and it holds at most 4 MiB more than before it ran (peak resident size).
// Also the format line's read, which the prompt waits for: at most 1 ms (median) for the same
// file as WAV, FLAC and MP3.
#include "Platform/Portable/AudioFormat.h"
#include "Platform/Portable/AudioLevel.h"
#include "Support/SoundFixture.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

extern char** environ;

namespace {

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU time (user + system) of one run of `sox FILE -n stats`, or a negative value when it fails.
double soxSeconds(const std::string& file)
{
    const char* argv[] = {"sox", file.c_str(), "-n", "stats", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sox", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1.0;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("level-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "five minutes.wav";
    const bool written = cc::testsupport::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2,
                                                         48000LL * 300, cc::testsupport::sine(997.0, 0.5, 48000));
    if (!written || soxSeconds(file) < 0) {
        std::fprintf(stderr, "could not write the file or run sox (install Debian's sox)\n");
        std::filesystem::remove_all(folder);
        return 2;
    }
    // The header read, for each format the prompt meets most.
    bool formatsFast = true;
    for (const auto& [name, format] : {std::pair{"five minutes.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                                       std::pair{"five minutes.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
        cc::testsupport::writeSoundFile(folder / name, format, 48000, 2, 48000LL * 300,
                                        cc::testsupport::sine(997.0, 0.5, 48000));
    }
    for (const char* name : {"five minutes.wav", "five minutes.flac", "five minutes.mp3"}) {
        std::vector<double> reads;
        for (int round = 0; round < 21; ++round) {
            const double start = threadSeconds();
            const auto format = cc::platform::readAudioFormat(folder / name, cc::platform::FollowLinks::none);
            reads.push_back(threadSeconds() - start);
            formatsFast = formatsFast && format.has_value();
        }
        const double read = median(reads);
        formatsFast = formatsFast && read <= 0.001;
        std::printf("format of %-18s %.3f ms (goal <= 1 ms): %s\n", name, read * 1000,
                    read <= 0.001 ? "met" : "MISSED");
    }

    const long residentBefore = peakResidentKiB();
    std::vector<double> ours;
    std::vector<double> peer;
    for (int round = 0; round < 5; ++round) {
        const double start = threadSeconds();
        const auto result = cc::platform::measureAudioLevel(file, cc::platform::FollowLinks::none, {});
        ours.push_back(threadSeconds() - start);
        if (result.outcome != cc::platform::AudioLevelResult::Outcome::measured) {
            std::fprintf(stderr, "the measurement did not finish\n");
            std::filesystem::remove_all(folder);
            return 2;
        }
        peer.push_back(soxSeconds(file));
    }
    const long grown = peakResidentKiB() - residentBefore;
    std::filesystem::remove_all(folder);

    const double oursMedian = median(ours);
    const double peerMedian = median(peer);
    const double ratio = oursMedian / peerMedian;
    const bool fastEnough = oursMedian <= 0.5;
    const bool againstPeer = ratio <= 0.5;
    const bool small = grown <= 4096;
    std::printf("level of a 5-minute 48 kHz 24-bit stereo WAV: %.3f s CPU (min %.3f, max %.3f)\n", oursMedian,
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("sox -n stats on the same file:                %.3f s CPU (min %.3f, max %.3f)\n", peerMedian,
                *std::min_element(peer.begin(), peer.end()), *std::max_element(peer.begin(), peer.end()));
    std::printf("ratio %.2f (goal <= 0.50): %s\n", ratio, againstPeer ? "met" : "MISSED");
    std::printf("CPU goal <= 0.5 s: %s\n", fastEnough ? "met" : "MISSED");
    std::printf("memory grown %ld KiB (goal <= 4096): %s\n", grown, small ? "met" : "MISSED");
    return fastEnough && againstPeer && small && formatsFast ? 0 : 1;
}
