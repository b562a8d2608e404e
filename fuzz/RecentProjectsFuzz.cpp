// A DAW's recent-projects file as anyone may have left it in the home: the readers take any
// bytes (and megabytes of them, through the repeated form) in one pass, and what a DAW writes
// for a list of paths reads back as those paths.
#include "CorvenaConnect/RecentProjects.h"
#include "FuzzInput.h"
#include "Platform/Portable/XmlText.h"

#include <string>
#include <vector>

namespace {

void readBoth(std::string_view text)
{
    for (const auto& folder : cc::ardourRecentSessions(text)) {
        CC_FUZZ_CHECK(!folder.empty() && folder.find('\n') == std::string::npos);
    }
    (void)cc::lmmsRecentProjects(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = cc::fuzz::text(data, size);
    readBoth(input);
    if (const auto large = cc::fuzz::repeatedToSize(input); !large.empty()) {
        readBoth(large);
    }

    // The input's lines as the paths of a list, newest first, written as each DAW writes it.
    std::vector<std::string> paths;
    std::string lmms = "<?xml version=\"1.0\"?>\n<lmms version=\"1.2.2\">\n  <recentfiles>\n";
    std::string ardour;
    for (const auto line : cc::fuzz::fields(input)) {
        if (line.empty()) {
            continue;
        }
        paths.emplace_back(line);
        lmms += "    <file path=\"" + cc::platform::markupEscaped(line, cc::platform::EscapedQuotes::both) + "\"/>\n";
        ardour += "Session\n" + std::string(line) + "\n";
    }
    lmms += "  </recentfiles>\n</lmms>\n";
    CC_FUZZ_CHECK(cc::lmmsRecentProjects(lmms) == paths);
    CC_FUZZ_CHECK(cc::ardourRecentSessions(ardour) == paths);
    return 0;
}
