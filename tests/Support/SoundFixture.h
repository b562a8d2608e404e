#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace cc::testsupport {

// Writes a real audio file with libsndfile: `frames` frames of `channels` channels at `rate`,
// in libsndfile's `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_24, …), each sample from
// `sample(frame, channel)` in [-1, 1] (beyond it for float formats). True when written.
bool writeSoundFile(const std::filesystem::path& path, int format, int rate, int channels, std::int64_t frames,
                    const std::function<double(std::int64_t frame, int channel)>& sample);

// A sine of `frequency` Hz at `amplitude` (1.0 is full scale), the same in every channel.
std::function<double(std::int64_t, int)> sine(double frequency, double amplitude, int rate);

// A canonical 44-byte WAV header for PCM, with the sizes given as they are (lies included).
std::string wavHeader(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, std::uint32_t dataBytes);

} // namespace cc::testsupport
