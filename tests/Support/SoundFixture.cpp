#include "Support/SoundFixture.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <sndfile.h>

namespace cc::testsupport {

bool writeSoundFile(const std::filesystem::path& path, int format, int rate, int channels, std::int64_t frames,
                    const std::function<double(std::int64_t frame, int channel)>& sample)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        return false;
    }
    // Full scale as written, with no clipping of float formats: the test says what it wants.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    constexpr std::int64_t block = 4096;
    std::vector<double> samples(static_cast<std::size_t>(block * channels));
    bool ok = true;
    for (std::int64_t start = 0; start < frames && ok; start += block) {
        const std::int64_t count = std::min(block, frames - start);
        for (std::int64_t i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                samples[static_cast<std::size_t>(i * channels + c)] = sample(start + i, c);
            }
        }
        ok = sf_writef_double(file, samples.data(), count) == count;
    }
    return sf_close(file) == 0 && ok;
}

std::function<double(std::int64_t, int)> sine(double frequency, double amplitude, int rate)
{
    return [=](std::int64_t frame, int) {
        return amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate);
    };
}

std::string wavHeader(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, std::uint32_t dataBytes)
{
    std::string header;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            header.push_back(static_cast<char>(v >> (8 * i) & 0xff));
        }
    };
    const auto u16 = [&](std::uint32_t v) {
        header.push_back(static_cast<char>(v & 0xff));
        header.push_back(static_cast<char>(v >> 8 & 0xff));
    };
    const std::uint32_t blockAlign = channels * ((bits + 7) / 8);
    header += "RIFF";
    u32(36 + dataBytes);
    header += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * blockAlign);
    u16(blockAlign);
    u16(bits);
    header += "data";
    u32(dataBytes);
    return header;
}

} // namespace cc::testsupport
