#include "CorvenaConnect/DawLayouts.h"

#include <algorithm>
#include <string>

namespace cc {

const std::vector<DawLayout>& dawLayouts()
{
    // Layouts of the Debian DAWs as measured; the others as their documentation describes
    // their project folders. Exports land outside these folders (Ardour "export/", Zrythm
    // "exports/", Studio One and Cubase "Mixdown/", the project folder itself elsewhere).
    // Mixbus is built on Ardour and keeps its sessions the same way.
    const std::vector<std::string_view> ardourFolders{"interchange/*/audiofiles", "peaks",     "analysis",
                                                      "dead",                     "externals", "plugins"};
    static const std::vector<DawLayout> layouts{
        {"com.cockos.reaper", "REAPER", {"rpp"}, {}},
        {"com.ableton.live",
         "Ableton Live",
         {"als"},
         {"samples/recorded", "samples/processed/freeze", "samples/processed/consolidate", "samples/processed/crop",
          "samples/processed/reverse", "samples/imported", "backup"}},
        {"com.presonus.studioone", "Studio One", {"song"}, {"media", "cache", "history"}},
        {"com.steinberg.cubase", "Cubase", {"cpr"}, {"audio", "edits", "freeze", "images"}},
        {"com.image-line.flstudio", "FL Studio", {"flp"}, {}},
        {"org.ardour.Ardour",
         "Ardour",
         {"ardour"},
         ardourFolders,
         false,
         {{RecentProjectsFile::Folder::config, "ardour{}/recent", RecentProjectsFile::Format::ardour}}},
        {"com.harrisonaudio.Mixbus",
         "Harrison Mixbus",
         {"mixbus", "ardour"},
         ardourFolders,
         false,
         {{RecentProjectsFile::Folder::config, "mixbus{}/recent", RecentProjectsFile::Format::ardour}}},
        {"io.lmms.LMMS",
         "LMMS",
         {"mmpz", "mmp"},
         {},
         false,
         {{RecentProjectsFile::Folder::home, ".lmmsrc.xml", RecentProjectsFile::Format::lmms}}},
        {"org.rncbc.qtractor", "Qtractor", {"qtr", "qts", "qtz"}, {}},
        {"org.muse-sequencer.MusE", "MusE", {"med"}, {}, true},
        {"com.bitwig.BitwigStudio", "Bitwig Studio", {"bwproject"}, {"samples", "recordings", "bounce", "plugins"}},
        {"com.tracktion.Waveform", "Tracktion Waveform", {"tracktionedit"}, {}},
        {"com.renoise.Renoise", "Renoise", {"xrns"}, {}},
        {"org.zrythm.Zrythm", "Zrythm", {"zpj"}, {"pool", "backups", "plugins"}},
    };
    return layouts;
}

const DawLayout* dawLayout(std::string_view bundleIdentifier)
{
    const auto& layouts = dawLayouts();
    const auto it = std::find_if(layouts.begin(), layouts.end(), [&](const DawLayout& layout) {
        return bundleIdentifier.starts_with(layout.bundleIdentifier);
    });
    return it == layouts.end() ? nullptr : &*it;
}

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `name` equals the lower-case `wanted` without regard to ASCII case.
bool equalsLowercase(std::string_view name, std::string_view wanted)
{
    return name.size() == wanted.size()
        && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) { return asciiLower(a) == b; });
}

// `folder` matches the lower-case `pattern` component by component, without regard to ASCII
// case; "*" matches any one non-empty name.
bool matchesPattern(std::string_view folder, std::string_view pattern)
{
    for (;;) {
        const auto folderEnd = folder.find('/');
        const auto patternEnd = pattern.find('/');
        const auto name = folder.substr(0, folderEnd);
        const auto wanted = pattern.substr(0, patternEnd);
        if (name.empty() || (wanted != "*" && !equalsLowercase(name, wanted))) {
            return false;
        }
        if (folderEnd == std::string_view::npos || patternEnd == std::string_view::npos) {
            return folderEnd == patternEnd;
        }
        folder.remove_prefix(folderEnd + 1);
        pattern.remove_prefix(patternEnd + 1);
    }
}

} // namespace

bool isInternalFolder(const DawLayout& layout, std::string_view relativeFolder)
{
    return std::any_of(layout.internalFolders.begin(), layout.internalFolders.end(),
                       [&](std::string_view pattern) { return matchesPattern(relativeFolder, pattern); });
}

} // namespace cc
