// Any bytes as an audio file: reading its format never crashes, never reads outside the file,
// and what it says is believable (channels and rate within bounds).
#include "FuzzInput.h"
#include "Platform/Portable/AudioFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto format = cc::platform::readAudioFormat(std::span<const std::uint8_t>(data, size));
    if (format) {
        CC_FUZZ_CHECK(format->channels >= 1 && format->channels <= cc::platform::maxChannels);
        CC_FUZZ_CHECK(format->sampleRate >= 1 && format->sampleRate <= cc::platform::maxSampleRate);
    }
    return 0;
}
