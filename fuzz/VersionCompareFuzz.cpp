// Two version strings, one a line: the comparison is a strict order on any input.
#include "CorvenaConnect/UpdateChecker.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = cc::fuzz::fields(cc::fuzz::text(data, size));
    const auto a = parts[0];
    const auto b = parts.size() > 1 ? parts[1] : std::string_view("0");
    const bool aNewer = cc::UpdateChecker::isNewer(a, b);
    const bool bNewer = cc::UpdateChecker::isNewer(b, a);
    CC_FUZZ_CHECK(!(aNewer && bNewer));
    CC_FUZZ_CHECK(!cc::UpdateChecker::isNewer(a, a));
    if (parts.size() > 2 && aNewer && cc::UpdateChecker::isNewer(parts[2], a)) {
        CC_FUZZ_CHECK(cc::UpdateChecker::isNewer(parts[2], b));
    }
    return 0;
}
