// Any bytes as an audio file: the header reader stays within the file and its budget of a few
// KiB, and says the same whether the file is whole or only its first bytes are there to read.
#include "FuzzInput.h"
#include "Platform/Portable/AudioHeader.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using cc::platform::AudioHeaderState;
    const std::span<const std::uint8_t> file(data, size);
    const auto whole = cc::platform::audioHeaderState(file);

    // The same bytes read piece by piece: every read lies inside the file.
    std::size_t asked = 0;
    const auto over = [&](std::uint64_t fileSize) {
        return [&, fileSize](std::uint64_t offset, std::span<std::uint8_t> into) -> std::ptrdiff_t {
            CC_FUZZ_CHECK(offset <= fileSize && into.size() <= fileSize - offset);
            asked += into.size();
            // Beyond the fuzzer's bytes the file holds zeros.
            std::fill(into.begin(), into.end(), std::uint8_t{0});
            if (offset < size) {
                std::memcpy(into.data(), data + offset, std::min<std::uint64_t>(into.size(), size - offset));
            }
            return static_cast<std::ptrdiff_t>(into.size());
        };
    };
    CC_FUZZ_CHECK(cc::platform::audioHeaderState(over(size), size) == whole);
    CC_FUZZ_CHECK(asked <= 4096);

    // The same header at the start of a file of a TiB: sizes near the limits of the fields.
    asked = 0;
    const auto large = cc::platform::audioHeaderState(over(std::uint64_t{1} << 40), std::uint64_t{1} << 40);
    CC_FUZZ_CHECK(asked <= 4096);
    static_cast<void>(large);
    return 0;
}
