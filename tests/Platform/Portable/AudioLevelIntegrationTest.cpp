#include "Platform/Portable/AudioLevel.h"

#include "Support/SoundFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cc::platform {
namespace {

using Outcome = AudioLevelResult::Outcome;
using testsupport::TempDir;

double dbfs(double linear)
{
    return 20.0 * std::log10(linear);
}

AudioLevelResult measure(const std::filesystem::path& path, const std::function<bool()>& keepGoing = {})
{
    return measureAudioLevel(path.string(), FollowLinks::none, keepGoing);
}

TEST(AudioLevel, LoudnessAndPeakOfKnownSignals)
{
    const TempDir dir;
    // The reference tone of loudness meters: 1 kHz in both channels at −23 dBFS reads −23 LUFS,
    // near enough to be shown as −23.0 (not −22.9: no rounding of block energies to 0.1 LU).
    const auto reference = dir.path() / "reference.wav";
    ASSERT_TRUE(testsupport::writeSoundFile(reference, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 48000 * 10,
                                            testsupport::sine(1000.0, std::pow(10.0, -23.0 / 20.0), 48000)));
    const auto measured = measure(reference);
    ASSERT_EQ(measured.outcome, Outcome::measured);
    EXPECT_NEAR(measured.level->integratedLoudness, -23.0, 0.01);
    EXPECT_NEAR(dbfs(measured.level->samplePeak), -23.0, 0.05);

    // The same tone as FLAC and at 44.1 kHz reads the same.
    const auto flac = dir.path() / "reference.flac";
    ASSERT_TRUE(testsupport::writeSoundFile(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, 44100 * 10,
                                            testsupport::sine(1000.0, std::pow(10.0, -23.0 / 20.0), 44100)));
    EXPECT_NEAR(measure(flac).level->integratedLoudness, -23.0, 0.01);

    // Float samples beyond full scale: the peak says how far.
    const auto hot = dir.path() / "hot.wav";
    ASSERT_TRUE(testsupport::writeSoundFile(hot, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 48000 * 3,
                                            testsupport::sine(100.0, 1.05, 48000)));
    const auto clipped = measure(hot);
    ASSERT_EQ(clipped.outcome, Outcome::measured);
    EXPECT_NEAR(dbfs(clipped.level->samplePeak), dbfs(1.05), 0.01);

    // Digital silence never rises above the gate.
    const auto silent = dir.path() / "muted.wav";
    ASSERT_TRUE(testsupport::writeSoundFile(silent, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000 * 3,
                                            [](std::int64_t, int) { return 0.0; }));
    const auto quiet = measure(silent);
    ASSERT_EQ(quiet.outcome, Outcome::measured);
    EXPECT_TRUE(std::isinf(quiet.level->integratedLoudness) && quiet.level->integratedLoudness < 0);
    EXPECT_EQ(quiet.level->samplePeak, 0.0);
}

TEST(AudioLevel, ThePeakIsTheHighestSampleWhereverItIs)
{
    // One loud sample among quiet ones: in any channel, of either sign, in the first block, a
    // later one or the frames at the end that fill no group of four samples.
    struct Case {
        int channels;
        std::int64_t frames;
        std::int64_t frame;
        int channel;
        double value;
    };
    const Case cases[] = {
        {1, 4099, 4098, 0, -0.75}, // the last sample of a length that is no multiple of four
        {2, 10000, 4097, 1, 0.625}, // the right channel, in the second block
        {3, 8193, 0, 2, -1.0}, // the very first frame, full scale below zero
        {6, 5000, 4999, 5, 0.5}, // the last channel of the last frame
    };
    const TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.value << " at frame " << c.frame);
        const auto path = dir.path() / "one loud sample.wav";
        ASSERT_TRUE(testsupport::writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, c.channels, c.frames,
                                                [&](std::int64_t frame, int channel) {
                                                    return frame == c.frame && channel == c.channel ? c.value : 0.01;
                                                }));
        const auto measured = measure(path);
        ASSERT_EQ(measured.outcome, Outcome::measured);
        EXPECT_EQ(measured.level->samplePeak, std::abs(c.value));
    }
}

TEST(AudioLevel, StopsWhenAskedOrWhenTheFileChangesWhileItIsRead)
{
    const TempDir dir;
    const auto path = dir.path() / "take.wav";
    ASSERT_TRUE(testsupport::writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000 * 5,
                                            testsupport::sine(440.0, 0.5, 48000)));
    int asked = 0;
    EXPECT_EQ(measure(path, [&] { return ++asked < 3; }).outcome, Outcome::stopped);
    EXPECT_EQ(asked, 3);

    // Rewritten in place at the same size while it is read (a new render over the old).
    bool rewritten = false;
    const auto rewrite = [&] {
        if (!rewritten) {
            rewritten = true;
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(100000);
            file.write("\x7f\x7f\x7f\x7f", 4);
            file.close();
            // A modification time one second on, as a coarse clock would give.
            const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 1, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return true;
    };
    EXPECT_EQ(measure(path, rewrite).outcome, Outcome::stopped);
    EXPECT_EQ(measure(path).outcome, Outcome::measured);
}

TEST(AudioLevel, WhatIsNotMeasured)
{
    const TempDir dir;
    // Over an hour: 8 kHz, 8-bit mono for an hour and a second (a sparse file, cheap to make).
    const std::uint32_t bytes = 8000u * 3601u;
    const auto longFile = dir.path() / "long.wav";
    {
        std::ofstream out(longFile, std::ios::binary);
        out << testsupport::wavHeader(1, 8000, 8, bytes);
    }
    std::filesystem::resize_file(longFile, 44 + bytes);
    EXPECT_EQ(measure(longFile).outcome, Outcome::tooLong);

    // Not decodable here: MP4 (its format is read from the index alone), and no audio at all.
    EXPECT_EQ(measure(std::string(CC_SOURCE_DIR) + "/tests/Platform/Portable/AudioHeaders/ffmpeg.m4a").outcome,
              Outcome::notDecodable);
    EXPECT_EQ(measure(dir.writeFile("notes.wav", "not audio")).outcome, Outcome::notDecodable);
    EXPECT_EQ(measure(dir.path() / "missing.wav").outcome, Outcome::notDecodable);

    // A file cut short of what its header says: what is there is measured.
    const auto whole = dir.path() / "whole.wav";
    ASSERT_TRUE(testsupport::writeSoundFile(whole, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000 * 2,
                                            testsupport::sine(1000.0, 0.1, 48000)));
    std::filesystem::resize_file(whole, std::filesystem::file_size(whole) / 2);
    const auto cut = measure(whole);
    ASSERT_EQ(cut.outcome, Outcome::measured);
    EXPECT_NEAR(dbfs(cut.level->samplePeak), -20.0, 0.05);
}

} // namespace
} // namespace cc::platform
