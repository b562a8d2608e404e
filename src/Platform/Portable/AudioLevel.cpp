#include "Platform/Portable/AudioLevel.h"

#include "Platform/Portable/AudioFormat.h"
#include "Platform/Portable/SoundFile.h"
#include "Platform/Portable/UniqueFd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <ebur128.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace cc::platform {

namespace {

using Outcome = AudioLevelResult::Outcome;

// Frames read at a time: 4096 frames of 8 channels are 128 KiB of floats.
constexpr std::int64_t blockFrames = 4096;

struct Destroy {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ino == b.st_ino;
}

} // namespace

AudioLevelResult measureAudioLevel(const std::string& path, FollowLinks links, const std::function<bool()>& keepGoing)
{
    const UniqueFd fd(openFollowing(path, O_RDONLY | O_NONBLOCK, links));
    struct stat before {};
    if (!fd || ::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return {};
    }
    const auto size = static_cast<std::uint64_t>(before.st_size);
    const auto format = readAudioFormat(fd.get());
    if (!format || !format->decodable) {
        return {};
    }
    if (size > maxMeasuredBytes) {
        return {Outcome::tooLarge, std::nullopt};
    }
    if (format->seconds() > maxMeasuredSeconds) {
        return {Outcome::tooLong, std::nullopt};
    }
    const auto sound = SoundFile::open(fd.get(), size);
    if (!sound) {
        return {};
    }
    const auto channels = static_cast<unsigned>(sound->info().channels);
    std::unique_ptr<ebur128_state, Destroy> meter(
        ebur128_init(channels, static_cast<unsigned long>(sound->info().sampleRate),
                     EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM));
    if (!meter) {
        return {};
    }
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * channels);
    // The header's length bounds the read too: a file that grows while it is read stops below.
    std::uint64_t left = format->frames;
    while (left > 0) {
        if (keepGoing && !keepGoing()) {
            return {Outcome::stopped, std::nullopt};
        }
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(left, blockFrames));
        const std::int64_t got = sound->readFrames(block.data(), want);
        if (got <= 0) {
            break; // the end, or a file cut short: what was read is measured
        }
        if (ebur128_add_frames_float(meter.get(), block.data(), static_cast<std::size_t>(got)) != EBUR128_SUCCESS) {
            return {};
        }
        left -= static_cast<std::uint64_t>(got);
    }
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0 || !sameFile(before, after)) {
        return {Outcome::stopped, std::nullopt};
    }

    AudioLevel level;
    if (ebur128_loudness_global(meter.get(), &level.integratedLoudness) != EBUR128_SUCCESS) {
        return {};
    }
    if (!std::isfinite(level.integratedLoudness)) {
        level.integratedLoudness = -std::numeric_limits<double>::infinity();
    }
    for (unsigned channel = 0; channel < channels; ++channel) {
        double peak = 0.0;
        if (ebur128_sample_peak(meter.get(), channel, &peak) == EBUR128_SUCCESS) {
            level.samplePeak = std::max(level.samplePeak, peak);
        }
    }
    return {Outcome::measured, level};
}

} // namespace cc::platform
