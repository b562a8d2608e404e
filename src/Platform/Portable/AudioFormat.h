#pragma once

#include "Platform/Portable/LinkFollowing.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace cc::platform {

// What a file says of the audio it holds: its length and how it is encoded. Read from its
// headers only, never by decoding the audio.
struct AudioFormat {
    std::uint64_t frames = 0; // samples per channel
    std::uint32_t sampleRate = 0; // per second
    std::uint32_t channels = 0;
    // Bits per sample of PCM and lossless encodings; 0 where the encoding has none (MP3, AAC).
    std::uint32_t bitsPerSample = 0;
    bool floatingPoint = false;
    // The encoding's name where it is lossy or otherwise not plain samples ("MP3", "AAC",
    // "Opus", "Vorbis", "ALAC"); empty for PCM and FLAC.
    std::string codec;
    // Whether its samples can be decoded here for a level (the MP4 family cannot).
    bool decodable = false;

    double seconds() const { return sampleRate == 0 ? 0.0 : static_cast<double>(frames) / sampleRate; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// The highest sample rate taken for real; a header that claims more (or 0 channels, or no
// rate) is not believed.
inline constexpr std::uint32_t maxSampleRate = 768000;
inline constexpr std::uint32_t maxChannels = 256;

// The format of the audio file open as `fd` (a regular file; anything else has none), or of
// the bytes of a whole file. Absent when the content is no audio format known here or its
// header cannot be believed. A length that the header claims beyond the end of the file is
// cut to what the file holds.
std::optional<AudioFormat> readAudioFormat(int fd);
std::optional<AudioFormat> readAudioFormat(std::span<const std::uint8_t> file);
// The same for the file at `path`, opened without waiting for a writer (a pipe under an
// audio name has none), following links only as `links` allows.
std::optional<AudioFormat> readAudioFormat(const std::string& path, FollowLinks links);

} // namespace cc::platform
