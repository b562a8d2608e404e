#include "Platform/Portable/AudioFormat.h"

#include "Support/SoundFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sndfile.h>
#include <sys/stat.h>

namespace cc::platform {
namespace {

using testsupport::TempDir;

struct Written {
    const char* name;
    int format;
    int rate;
    int channels;
    std::int64_t frames;
    // What the reader says
    std::uint32_t bits;
    bool floatingPoint;
    const char* codec;
};

class AudioFormatWritten : public ::testing::TestWithParam<Written> {};

TEST_P(AudioFormatWritten, TheHeaderGivesLengthRateDepthAndChannels)
{
    const Written& c = GetParam();
    const TempDir dir;
    const auto path = dir.path() / c.name;
    ASSERT_TRUE(testsupport::writeSoundFile(path, c.format, c.rate, c.channels, c.frames,
                                            testsupport::sine(440.0, 0.5, c.rate)));

    const auto format = readAudioFormat(path.string(), FollowLinks::none);
    ASSERT_TRUE(format) << c.name;
    EXPECT_EQ(format->sampleRate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(format->channels, static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(format->bitsPerSample, c.bits);
    EXPECT_EQ(format->floatingPoint, c.floatingPoint);
    EXPECT_EQ(format->codec, c.codec);
    EXPECT_TRUE(format->decodable);
    // Lossy encoders pad the end with up to a frame or two.
    EXPECT_NEAR(static_cast<double>(format->frames), static_cast<double>(c.frames), c.codec[0] ? 4096.0 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFormatWritten,
    ::testing::Values(Written{"mix.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 96000, 24, false, ""},
                      Written{"mix.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1, 44100, 16, false, ""},
                      Written{"surround.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 6, 9600, 24, false, ""},
                      Written{"wide.wav", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 48000, 2, 4800, 32, true, ""},
                      Written{"mix.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 44100, 0, false, "Vorbis"},
                      Written{"mix.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 48000, 0, false, "Opus"},
                      Written{"mix.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 44100 * 2, 0, false,
                              "MP3"}),
    [](const auto& test) {
        std::string name = test.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(AudioFormat, MpegFourIsReadFromItsIndexAndIsNotDecodedForALevel)
{
    // ffmpeg's AAC in M4A, MP4 and MOV: 8 kHz mono, 0.35 s of input, which the encoder's
    // priming and padding make 0.48 s of media (the sample entry says 2 channels, by convention).
    for (const char* name : {"ffmpeg.m4a", "ffmpeg.mp4", "ffmpeg.mov", "ffmpeg-faststart.m4a"}) {
        const auto format = readAudioFormat(
            std::string(CC_SOURCE_DIR) + "/tests/Platform/Portable/AudioHeaders/" + name, FollowLinks::none);
        ASSERT_TRUE(format) << name;
        EXPECT_EQ(format->sampleRate, 8000u) << name;
        EXPECT_EQ(format->channels, 1u) << name;
        EXPECT_EQ(format->codec, "AAC") << name;
        EXPECT_FALSE(format->decodable) << name;
        EXPECT_NEAR(format->seconds(), 0.48, 0.02) << name;
    }
    // Still being written: no index yet, so nothing to say.
    EXPECT_FALSE(readAudioFormat(
        std::string(CC_SOURCE_DIR) + "/tests/Platform/Portable/AudioHeaders/ffmpeg-partial.m4a", FollowLinks::none));
}

std::optional<AudioFormat> ofBytes(const std::string& bytes)
{
    return readAudioFormat(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(AudioFormat, HeadersThatLieAreCutToTheFileOrNotBelieved)
{
    const std::string samples(4800, '\0'); // 0.05 s of 48 kHz 16-bit mono
    // A length past the end: what the file holds.
    const auto past = ofBytes(testsupport::wavHeader(1, 48000, 16, 480000) + samples);
    ASSERT_TRUE(past);
    EXPECT_LE(past->frames, 2400u + 22u);
    EXPECT_EQ(past->sampleRate, 48000u);

    struct Lie {
        const char* what;
        std::string bytes;
    };
    for (const Lie& lie :
         {Lie{"no channels", testsupport::wavHeader(0, 48000, 16, 4800) + samples},
          Lie{"no rate", testsupport::wavHeader(1, 0, 16, 4800) + samples},
          Lie{"a rate of 4 GHz", testsupport::wavHeader(1, 4000000000u, 16, 4800) + samples}, Lie{"an empty file", ""},
          Lie{"a header only", testsupport::wavHeader(2, 48000, 24, 0).substr(0, 20)},
          Lie{"text under an audio name", std::string("not audio at all, just words\n", 29)}}) {
        EXPECT_FALSE(ofBytes(lie.bytes)) << lie.what;
    }
}

TEST(AudioFormat, DamagedFilesSayWhatTheirHeadersGiveWithoutHanging)
{
    const TempDir dir;
    // A FLAC cut in half: its stream header is whole.
    const auto flac = dir.path() / "whole.flac";
    ASSERT_TRUE(testsupport::writeSoundFile(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 44100,
                                            testsupport::sine(440.0, 0.5, 44100)));
    const std::string whole = testsupport::readFile(flac);
    const auto cut = ofBytes(whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->sampleRate, 44100u);

    // An MP3 behind a tag of 8 MiB (cover art).
    const auto mp3 = dir.path() / "song.mp3";
    ASSERT_TRUE(testsupport::writeSoundFile(mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 44100,
                                            testsupport::sine(440.0, 0.5, 44100)));
    const std::uint32_t tagSize = 8u << 20;
    std::string tag = "ID3\x04";
    tag += std::string(1, '\0') + std::string(1, '\0');
    for (int shift : {21, 14, 7, 0}) {
        tag.push_back(static_cast<char>(tagSize >> shift & 0x7f)); // sync-safe size
    }
    tag += std::string(tagSize, '\0');
    const auto tagged = ofBytes(tag + testsupport::readFile(mp3));
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->codec, "MP3");
    EXPECT_NEAR(tagged->seconds(), 1.0, 0.1);

    // A pipe under an audio name has no format, and asking does not wait for a writer.
    const auto fifo = dir.path() / "render.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readAudioFormat(fifo.string(), FollowLinks::none));
    // Nor is a link followed where the file was found in a watched folder.
    const auto link = dir.path() / "link.flac";
    std::filesystem::create_symlink(flac, link);
    EXPECT_FALSE(readAudioFormat(link.string(), FollowLinks::none));
    EXPECT_TRUE(readAudioFormat(link.string(), FollowLinks::ownAtEnd));
}

} // namespace
} // namespace cc::platform
