// `lsof -Fn` output as a process's open files may make it: any bytes in a name, any escapes.
// The decoder's readings are consistent, and the session rules take whatever the lines hold.
#include "CorvenaConnect/LsofName.h"
#include "CorvenaConnect/SessionLookup.h"
#include "CorvenaConnect/SessionTracker.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = cc::fuzz::text(data, size);

    const auto readings = cc::lsofNameReadings(input);
    CC_FUZZ_CHECK(!readings.empty() && readings.size() <= 256);
    CC_FUZZ_CHECK(readings.front() == cc::decodeLsofName(input, true));
    CC_FUZZ_CHECK(readings.back() == cc::decodeLsofName(input, false));
    // Undoing escapes never makes a name longer.
    for (const auto& reading : readings) {
        CC_FUZZ_CHECK(reading.size() <= input.size());
    }
    // A name with nothing lsof escapes stands for itself.
    if (input.find_first_of("\\^") == std::string_view::npos) {
        CC_FUZZ_CHECK(readings.size() == 1 && readings.front() == input);
    }

    for (const auto& path : cc::SessionLookup::openPaths(input)) {
        CC_FUZZ_CHECK(!path.empty() && path.front() == '/');
    }
    (void)cc::SessionLookup::sessionFolderFromListing(input, cc::SessionLookup::sessionDocumentExtensions());
    return 0;
}
