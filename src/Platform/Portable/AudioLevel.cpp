#include "Platform/Portable/AudioLevel.h"

#include "Platform/Portable/AudioFormat.h"
#include "Platform/Portable/SoundFile.h"
#include "Platform/Portable/UniqueFd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The highest and lowest sample seen, across channels (a peak is the same in whichever
// channel it is), taken from each block as it is handed to the meter: the meter's own peak
// mode reads every block a second time, a channel at a time. Four samples are compared at once
// (SSE's maxps and minps where the build targets only SSE2): a plain loop over floats is left
// one comparison at a time by -O2, each waiting on the last. A NaN sample (a float file may
// hold one) is passed over: no comparison with it holds.
class Extremes {
public:
    void add(const float* samples, std::size_t count)
    {
        std::size_t i = 0;
        for (; i + lanes <= count; i += lanes) {
            Lanes next;
            std::memcpy(&next, samples + i, sizeof next);
            highest_ = highest_ < next ? next : highest_;
            lowest_ = next < lowest_ ? next : lowest_;
        }
        for (; i < count; ++i) {
            rest_.highest = rest_.highest < samples[i] ? samples[i] : rest_.highest;
            rest_.lowest = samples[i] < rest_.lowest ? samples[i] : rest_.lowest;
        }
    }

    // The highest absolute sample, 1.0 for full scale.
    double peak() const
    {
        float highest = rest_.highest;
        float lowest = rest_.lowest;
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            highest = std::max(highest, highest_[lane]);
            lowest = std::min(lowest, lowest_[lane]);
        }
        return std::max(static_cast<double>(highest), -static_cast<double>(lowest));
    }

private:
    static constexpr std::size_t lanes = 4;
    using Lanes = float __attribute__((vector_size(lanes * sizeof(float))));
    Lanes highest_{};
    Lanes lowest_{};
    struct {
        float highest = 0.0F;
        float lowest = 0.0F;
    } rest_;
};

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
    // Integrated loudness alone; the peak is ours. The meter keeps the energy of every 400 ms
    // block it gates (32 bytes for each 100 ms: at most 1.2 MB for the hour measured at most)
    // rather than its histogram mode's counts, which put each block at the middle of its 0.1 LU
    // step: the reference tone of −23 LUFS would read −22.95 there, and be shown as −22.9.
    std::unique_ptr<ebur128_state, Destroy> meter(
        ebur128_init(channels, static_cast<unsigned long>(sound->info().sampleRate), EBUR128_MODE_I));
    if (!meter) {
        return {};
    }
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * channels);
    Extremes extremes;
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
        extremes.add(block.data(), static_cast<std::size_t>(got) * channels);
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
    level.samplePeak = extremes.peak();
    if (ebur128_loudness_global(meter.get(), &level.integratedLoudness) != EBUR128_SUCCESS) {
        return {};
    }
    if (!std::isfinite(level.integratedLoudness)) {
        level.integratedLoudness = -std::numeric_limits<double>::infinity();
    }
    return {Outcome::measured, level};
}

} // namespace cc::platform
