#pragma once

#include "Platform/Portable/LinkFollowing.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cc::platform {

// How loud a file is: its integrated loudness after EBU R 128 and its highest sample.
struct AudioLevel {
    // LUFS; minus infinity for a file that never rises above the gate (silence).
    double integratedLoudness = 0.0;
    // The highest absolute sample value, 1.0 for full scale (a float file may exceed it).
    double samplePeak = 0.0;
};

struct AudioLevelResult {
    enum class Outcome {
        measured,
        stopped, // the caller asked to stop, or the file changed while it was read
        tooLong, // longer than `maxMeasuredSeconds`
        tooLarge, // larger than `maxMeasuredBytes`
        notDecodable, // no format whose samples can be read here (MP4, unknown, unreadable)
    };
    Outcome outcome = Outcome::notDecodable;
    std::optional<AudioLevel> level; // with `measured`
};

// Files longer or larger than this are not measured: reading them whole would take too long.
inline constexpr double maxMeasuredSeconds = 3600.0;
inline constexpr std::uint64_t maxMeasuredBytes = std::uint64_t{2} << 30;

// Reads the whole file at `path` (links followed as `links` allows) and measures its level,
// in blocks; what it holds besides grows by 32 bytes per 100 ms of audio, up to 1.2 MB for the
// longest file measured. `keepGoing` is asked between blocks; the measurement stops when it
// answers false. A file whose size or
// modification time changes while it is read is `stopped` too: its level would mix two files.
// Blocks the calling thread for as long as the read takes: call it off the main thread.
AudioLevelResult measureAudioLevel(const std::string& path, FollowLinks links, const std::function<bool()>& keepGoing);

} // namespace cc::platform
