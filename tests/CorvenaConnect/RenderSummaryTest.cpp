/*
 * Checks the text that describes a rendered audio file: a format line, a level line and a caution.
 * Two helpers build the inputs, one a format and the other a measurement result, and table rows
 * compare the output with exact strings. The level state comes in three forms: empty while
 * measuring, a result that carries a level, and a result that only says why there is none.
 */
#include "CorvenaConnect/RenderSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cc {
namespace {

using platform::AudioFormat;
using platform::AudioLevel;
using platform::AudioLevelResult;
using Outcome = AudioLevelResult::Outcome;

// The length is stored as a frame count, so 222.3 s at 48000 Hz becomes 10,670,400 frames and the
// code under test has to divide by the rate to get the time back. Zero bits means there is no
// depth to show, as for the MP3 row.
AudioFormat pcm(double seconds, std::uint32_t rate, std::uint32_t bits, std::uint32_t channels)
{
    AudioFormat format;
    format.sampleRate = rate;
    format.frames = static_cast<std::uint64_t>(seconds * rate);
    format.bitsPerSample = bits;
    format.channels = channels;
    format.decodable = true;
    return format;
}

// Takes the peak in dBFS but stores it as linear amplitude, 10 to the power dB/20: 0 dBFS becomes
// 1.0 and +0.4 dBFS about 1.047. Minus infinity is stored as 0.0.
AudioLevelResult measured(double lufs, double peakDbfs)
{
    return {Outcome::measured, AudioLevel{lufs, peakDbfs == -INFINITY ? 0.0 : std::pow(10.0, peakDbfs / 20.0)}};
}

TEST(RenderSummary, FormatLines)
{
    struct Case {
        AudioFormat format;
        const char* line;
    };
    AudioFormat mp3 = pcm(185.4, 44100, 0, 2);
    mp3.codec = "MP3";
    AudioFormat floating = pcm(59.6, 96000, 32, 1);
    floating.floatingPoint = true;
    AudioFormat alac = pcm(3723, 44100, 24, 2);
    alac.codec = "ALAC";
    // Times round to the nearest second, so 59.6 s reads 1:00 and 0.4 s reads 0:00; hours appear
    // for 3723 s, which is 1:02:03. A codec name stands alone when the depth is 0 and goes before
    // the depth otherwise.
    for (const Case& c : {
             Case{pcm(222.3, 48000, 24, 2), "3:42 \u00b7 48 kHz \u00b7 24-bit \u00b7 stereo"},
             Case{pcm(0.4, 22050, 16, 1), "0:00 \u00b7 22.05 kHz \u00b7 16-bit \u00b7 mono"},
             Case{pcm(61, 11025, 8, 6), "1:01 \u00b7 11.025 kHz \u00b7 8-bit \u00b7 6 channels"},
             Case{mp3, "3:05 \u00b7 44.1 kHz \u00b7 MP3 \u00b7 stereo"},
             Case{floating, "1:00 \u00b7 96 kHz \u00b7 32-bit float \u00b7 mono"},
             Case{alac, "1:02:03 \u00b7 44.1 kHz \u00b7 ALAC 24-bit \u00b7 stereo"},
         }) {
        EXPECT_EQ(formatDescription(c.format), c.line);
    }
}

TEST(RenderSummary, LevelAndCautionsAsTheMeasurementGoes)
{
    const auto wav = pcm(222, 48000, 24, 2);
    const std::string format = "3:42 \u00b7 48 kHz \u00b7 24-bit \u00b7 stereo";
    struct Case {
        const char* what;
        LevelState level;
        RenderSummary expected;
    };
    // The clipping caution follows the peak as rounded for display: -0.04 shows as 0.0 and is
    // cautioned, -0.06 shows as -0.1 and is not. That keeps the caution from contradicting the
    // number beside it. The hiss row drops the loudness and keeps only the peak.
    for (const Case& c : {
             Case{"being measured", std::nullopt, {format, "measuring level\u2026", ""}},
             Case{"ordinary", measured(-14.23, -0.84), {format, "\u221214.2 LUFS \u00b7 peak \u22120.8 dBFS", ""}},
             Case{"over full scale",
                  measured(-8.0, 0.4),
                  {format, "\u22128.0 LUFS \u00b7 peak +0.4 dBFS", "clipped: peak +0.4 dBFS"}},
             Case{"at full scale",
                  measured(-9.0, 0.0),
                  {format, "\u22129.0 LUFS \u00b7 peak 0.0 dBFS", "clipped: peak 0.0 dBFS"}},
             Case{"just below, as shown",
                  measured(-9.0, -0.04),
                  {format, "\u22129.0 LUFS \u00b7 peak 0.0 dBFS", "clipped: peak 0.0 dBFS"}},
             Case{"a hair lower", measured(-9.0, -0.06), {format, "\u22129.0 LUFS \u00b7 peak \u22120.1 dBFS", ""}},
             Case{"a muted bus's hiss", measured(-75.0, -60.0), {format, "peak \u221260.0 dBFS", "silent"}},
             Case{"digital silence",
                  measured(-std::numeric_limits<double>::infinity(), -INFINITY),
                  {format, "no signal", "silent"}},
             Case{"too long",
                  AudioLevelResult{Outcome::tooLong, std::nullopt},
                  {format, "level not measured: longer than an hour", ""}},
             Case{"too large",
                  AudioLevelResult{Outcome::tooLarge, std::nullopt},
                  {format, "level not measured: larger than 2 GB", ""}},
             Case{"stopped", AudioLevelResult{Outcome::stopped, std::nullopt}, {format, "", ""}},
         }) {
        EXPECT_EQ(summarizeRender(wav, c.level), c.expected) << c.what;
    }
    // The joined form uses the same dot separator as the parts and leaves no trailing one when the
    // caution is empty.
    EXPECT_EQ(summarizeRender(wav, measured(-14.23, -0.84)).line(),
              format + " \u00b7 \u221214.2 LUFS \u00b7 peak \u22120.8 dBFS");

    // A format whose samples are not read here says no level at all, not "measuring".
    AudioFormat aac = pcm(60, 44100, 0, 2);
    aac.codec = "AAC";
    aac.decodable = false;
    EXPECT_EQ(summarizeRender(aac, std::nullopt),
              (RenderSummary{"1:00 \u00b7 44.1 kHz \u00b7 AAC \u00b7 stereo", "", ""}));
    EXPECT_EQ(summarizeRender(std::nullopt, std::nullopt).line(), "format not recognised");
}

} // namespace
} // namespace cc
