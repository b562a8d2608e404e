#pragma once

#include "Platform/Portable/AudioFormat.h"
#include "Platform/Portable/AudioLevel.h"

#include <optional>
#include <string>

namespace cc {

// What a producer reads of a render before sending it on: its length and format, and once
// measured its loudness and peak, with a caution where the render is plainly wrong (clipped,
// silent). Pure text, built from what the file's header and its measurement said.
struct RenderSummary {
    // "3:42 · 48 kHz · 24-bit · stereo", or "format not recognised".
    std::string format;
    // "−14.2 LUFS · peak −0.8 dBFS", "measuring level…", "level not measured: longer than an
    // hour"; empty where there is nothing to say (a format whose level is not read here).
    std::string level;
    // "clipped: peak +0.4 dBFS" or "silent"; empty when nothing is wrong.
    std::string caution;

    // The line under the file's name in the prompt: the format, then the level.
    std::string line() const;

    friend bool operator==(const RenderSummary&, const RenderSummary&) = default;
};

// The level's state as the prompt knows it: not yet known (being measured), or the result.
using LevelState = std::optional<platform::AudioLevelResult>;

RenderSummary summarizeRender(const std::optional<platform::AudioFormat>& format, const LevelState& level);

// The pieces, for the status report and the log.
std::string formatDescription(const platform::AudioFormat& format); // "3:42 · 48 kHz · 24-bit · stereo"
std::string lengthText(double seconds); // "3:42", "1:02:03"
std::string sampleRateText(std::uint32_t rate); // "48 kHz", "44.1 kHz"
std::string channelsText(std::uint32_t channels); // "mono", "stereo", "6 channels"
std::string decibelsText(double value); // "−0.8", "+0.4", "0.0": one decimal, a real minus sign

// Loudness below which a render counts as silent (a muted bus), and the peak at which it
// counts as clipped.
inline constexpr double silentBelowLufs = -70.0;
inline constexpr double clippedFromDbfs = 0.0;

} // namespace cc
