// The level shown in the prompt against `sox FILE -n stats` (Debian's sox), which reads the
// same file and works out its peak and RMS: a five-minute 48 kHz 24-bit stereo WAV, warm in
// the page cache, measured in alternating rounds, CPU time of one core each (sox's: user +
// system of its process).
// Goals (exit 1 on a miss): our measurement takes at most 0.5 s of CPU and at most 0.5× the
// CPU time of sox, and it holds at most 4 MiB more than before it ran (peak resident size);
// the format line's read, which the prompt waits for (on a thread of its own), takes at most
// 1 ms (median, wall time) for the same file as WAV, FLAC and MP3.
// It also says where our time goes: the same loop as the measurement with a clock around each
// call, libsndfile's reading (decoding included) apart from libebur128's loudness meter (its
// K-weighting filter and the sums of its 400 ms blocks), each per sample and against sox.
#include "BenchSupport.h"
#include "Platform/Portable/AudioFormat.h"
#include "Platform/Portable/AudioLevel.h"
#include "Platform/Portable/BoundedFormatRead.h"
#include "Platform/Portable/SoundFile.h"
#include "Platform/Portable/UniqueFd.h"
#include "Support/SoundFixture.h"

#include <ebur128.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double threadSeconds()
{
    return bench::threadCpuMs() / 1000.0;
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

struct Split {
    double reading = 0.0; // libsndfile: reading and decoding into floats
    double metering = 0.0; // libebur128: integrated loudness
    std::uint64_t samples = 0;
};

// The measurement's loop, as AudioLevel has it (blocks of 4096 frames of floats, the meter in
// its integrated mode alone), with each library's calls timed apart.
Split splitOf(const std::string& file)
{
    Split split;
    const cc::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        return split;
    }
    const auto sound = cc::platform::SoundFile::open(fd.get(), static_cast<std::uint64_t>(status.st_size));
    if (!sound) {
        return split;
    }
    const auto channels = static_cast<unsigned>(sound->info().channels);
    ebur128_state* meter = ebur128_init(channels, static_cast<unsigned long>(sound->info().sampleRate), EBUR128_MODE_I);
    std::vector<float> block(std::size_t{4096} * channels);
    for (;;) {
        const double start = threadSeconds();
        const auto got = sound->readFrames(block.data(), 4096);
        const double read = threadSeconds();
        split.reading += read - start;
        if (got <= 0) {
            break;
        }
        ebur128_add_frames_float(meter, block.data(), static_cast<std::size_t>(got));
        split.metering += threadSeconds() - read;
        split.samples += static_cast<std::uint64_t>(got) * channels;
    }
    double loudness = 0.0;
    ebur128_loudness_global(meter, &loudness);
    ebur128_destroy(&meter);
    return split;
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
    bench::Goals goals;
    // The header read, for each format the prompt meets most.
    for (const auto& [name, format] : {std::pair{"five minutes.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                                       std::pair{"five minutes.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
        cc::testsupport::writeSoundFile(folder / name, format, 48000, 2, 48000LL * 300,
                                        cc::testsupport::sine(997.0, 0.5, 48000));
    }
    // As the prompt has it: on a thread of its own, waited for by the prompt (wall time).
    cc::platform::BoundedFormatRead formats([](const std::string& path, cc::platform::FollowLinks links) {
        return cc::platform::readAudioFormat(path, links);
    });
    for (const char* name : {"five minutes.wav", "five minutes.flac", "five minutes.mp3"}) {
        std::vector<double> reads;
        std::vector<double> waits;
        bool read = true;
        for (int round = 0; round < 21; ++round) {
            const double start = bench::threadCpuMs();
            const auto format = cc::platform::readAudioFormat(folder / name, cc::platform::FollowLinks::none);
            reads.push_back(bench::threadCpuMs() - start);
            const auto asked = std::chrono::steady_clock::now();
            const auto answer =
                formats.read(folder / name, cc::platform::FollowLinks::none, std::chrono::milliseconds(50), {});
            waits.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            read = read && format.has_value() && answer.answered && answer.format == format;
        }
        std::printf("format of %s: read %.4f ms CPU, waited for by the prompt %.4f ms\n", name, bench::median(reads),
                    bench::median(waits));
        goals.atMost(std::string("format line of ") + name + (read ? "" : " (NOT READ)"),
                     read ? bench::median(waits) : 1e9, 1.0, " ms");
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
    std::vector<double> reading;
    std::vector<double> metering;
    std::uint64_t samples = 0;
    for (int round = 0; round < 5; ++round) {
        const Split split = splitOf(file);
        reading.push_back(split.reading);
        metering.push_back(split.metering);
        samples = split.samples;
    }
    std::filesystem::remove_all(folder);

    const double oursMedian = bench::median(ours);
    const double peerMedian = bench::median(peer);
    const double readingMedian = bench::median(reading);
    const double meteringMedian = bench::median(metering);
    std::printf("level of a 5-minute 48 kHz 24-bit stereo WAV: %.3f s CPU (min %.3f, max %.3f)\n", oursMedian,
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("sox -n stats on the same file:                %.3f s CPU (min %.3f, max %.3f)\n", peerMedian,
                *std::min_element(peer.begin(), peer.end()), *std::max_element(peer.begin(), peer.end()));
    const auto perSample = [&](double time) { return samples == 0 ? 0.0 : time * 1e9 / static_cast<double>(samples); };
    std::printf("where it goes (%llu samples): libsndfile's reading %.3f s (%.2f ns a sample, %.2fx sox), "
                "libebur128's meter %.3f s (%.2f ns a sample, %.2fx sox)\n",
                static_cast<unsigned long long>(samples), readingMedian, perSample(readingMedian),
                readingMedian / peerMedian, meteringMedian, perSample(meteringMedian), meteringMedian / peerMedian);
    std::printf("the goal's budget, 0.5x sox, is %.3f s: libebur128's meter alone takes %.1fx it\n", peerMedian / 2,
                meteringMedian / (peerMedian / 2));
    goals.atMost("level of 5 min 48 kHz 24-bit stereo, CPU / sox -n stats", oursMedian / peerMedian, 0.5, "x");
    goals.atMost("level of 5 min 48 kHz 24-bit stereo, CPU", oursMedian, 0.5, " s");
    goals.atMost("level of 5 min 48 kHz 24-bit stereo, memory grown", static_cast<double>(grown) / 1024.0, 4.0, " MiB");
    return goals.result();
}
