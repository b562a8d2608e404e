// The update page as the network delivers it: the manifest's extraction from the page, its
// decoding, and the version comparison of what it holds.
#include "CorvenaConnect/UpdateChecker.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto page = cc::fuzz::text(data, size);
    const auto json = cc::UpdateChecker::extractJSON(page);
    // The manifest is also tried as it stands, so the decoder sees inputs that need no page.
    for (const auto candidate : {json ? std::string_view(*json) : std::string_view(), page}) {
        const auto info = cc::UpdateChecker::decodeManifestEntry(candidate, cc::UpdateChecker::appKey);
        if (info) {
            CC_FUZZ_CHECK(!cc::UpdateChecker::isNewer(info->latest_version, info->latest_version));
            CC_FUZZ_CHECK(!(cc::UpdateChecker::isNewer(info->latest_version, "1.0.0")
                            && cc::UpdateChecker::isNewer("1.0.0", info->latest_version)));
        }
    }
    return 0;
}
