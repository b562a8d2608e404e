#include "CorvenaConnect/RenderSummary.h"

#include <cmath>
#include <cstdio>

namespace cc {

namespace {

constexpr const char* separator = " \u00b7 ";
constexpr const char* minus = "\u2212";

using Outcome = platform::AudioLevelResult::Outcome;

double dbfs(double samplePeak)
{
    return samplePeak > 0.0 ? 20.0 * std::log10(samplePeak) : -INFINITY;
}

std::string encodingText(const platform::AudioFormat& format)
{
    std::string bits;
    if (format.bitsPerSample != 0) {
        bits = std::to_string(format.bitsPerSample) + "-bit" + (format.floatingPoint ? " float" : "");
    }
    if (format.codec.empty()) {
        return bits;
    }
    return bits.empty() ? format.codec : format.codec + " " + bits;
}

std::string levelText(const platform::AudioLevelResult& result)
{
    switch (result.outcome) {
    case Outcome::measured: {
        const auto& level = *result.level;
        const double peak = dbfs(level.samplePeak);
        const std::string peakText = std::isfinite(peak) ? "peak " + decibelsText(peak) + " dBFS" : "no signal";
        if (!(level.integratedLoudness >= silentBelowLufs)) {
            return peakText;
        }
        return decibelsText(level.integratedLoudness) + " LUFS" + separator + peakText;
    }
    case Outcome::tooLong:
        return "level not measured: longer than an hour";
    case Outcome::tooLarge:
        return "level not measured: larger than 2 GB";
    case Outcome::stopped:
    case Outcome::notDecodable:
        return {};
    }
    return {};
}

std::string cautionText(const platform::AudioLevelResult& result)
{
    if (result.outcome != Outcome::measured) {
        return {};
    }
    const double peak = dbfs(result.level->samplePeak);
    // Rounded as shown, so that a caution never says "peak −0.0".
    if (std::round(peak * 10.0) / 10.0 >= clippedFromDbfs) {
        return "clipped: peak " + decibelsText(peak) + " dBFS";
    }
    if (!(result.level->integratedLoudness >= silentBelowLufs)) {
        return "silent";
    }
    return {};
}

} // namespace

std::string RenderSummary::line() const
{
    if (level.empty()) {
        return format;
    }
    return format + separator + level;
}

std::string lengthText(double seconds)
{
    const auto total = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

std::string sampleRateText(std::uint32_t rate)
{
    // Hertz as kilohertz with up to three decimals and no trailing zeros: 44.1, 22.05, 11.025.
    std::string text = std::to_string(rate / 1000);
    if (const std::uint32_t rest = rate % 1000) {
        char decimals[8];
        std::snprintf(decimals, sizeof decimals, "%03u", rest);
        std::string fraction = decimals;
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " kHz";
}

std::string channelsText(std::uint32_t channels)
{
    if (channels == 1) {
        return "mono";
    }
    if (channels == 2) {
        return "stereo";
    }
    return std::to_string(channels) + " channels";
}

std::string decibelsText(double value)
{
    const double rounded = std::round(value * 10.0) / 10.0;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.1f", std::fabs(rounded));
    if (rounded > 0.0) {
        return std::string("+") + digits;
    }
    if (rounded < 0.0) {
        return std::string(minus) + digits;
    }
    return digits;
}

std::string formatDescription(const platform::AudioFormat& format)
{
    std::string text = lengthText(format.seconds()) + separator + sampleRateText(format.sampleRate);
    if (const std::string encoding = encodingText(format); !encoding.empty()) {
        text += separator + encoding;
    }
    return text + separator + channelsText(format.channels);
}

RenderSummary summarizeRender(const std::optional<platform::AudioFormat>& format, const LevelState& level)
{
    RenderSummary summary;
    if (!format) {
        summary.format = "format not recognised";
        return summary;
    }
    summary.format = formatDescription(*format);
    if (!format->decodable) {
        return summary;
    }
    if (!level) {
        summary.level = "measuring level\u2026";
        return summary;
    }
    summary.level = levelText(*level);
    summary.caution = cautionText(*level);
    return summary;
}

} // namespace cc
