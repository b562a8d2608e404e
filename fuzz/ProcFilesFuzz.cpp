// What /proc and desktop files hold, as any process or package may have written it: the
// stat line, the command line, the environment block, a Flatpak info file and a desktop entry.
#include "FuzzInput.h"
#include "Platform/Linux/Processes/ProcParsing.h"

namespace proc = cc::platform::linux_backend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = cc::fuzz::text(data, size);
    if (const auto stat = proc::parseProcStat(input)) {
        (void)proc::isGone(*stat);
        CC_FUZZ_CHECK(stat->comm.size() <= input.size());
    }
    const auto split = input.find('\n');
    const auto first = input.substr(0, split);
    const auto rest = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    (void)proc::executableName(first, rest);
    (void)proc::flatpakApplicationId(input);
    (void)proc::environmentValue(input, "GIO_LAUNCHED_DESKTOP_FILE");
    (void)proc::launchingDesktopFile(input, 4242);
    (void)proc::desktopFileId(first);
    const auto locales = proc::localeCandidates(first);
    (void)proc::parseDesktopEntry(rest, locales);
    (void)proc::knownExecutable(first);
    (void)proc::flatpakBundleIdentifier(first);
    if (const auto wine = proc::wineApplication(input)) {
        CC_FUZZ_CHECK(!wine->bundleIdentifier.empty() && wine->name.size() <= input.size());
    }
    (void)proc::bootTime(input);
    return 0;
}
