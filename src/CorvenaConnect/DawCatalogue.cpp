#include "CorvenaConnect/DawCatalogue.h"

#include "Platform/Portable/TextCase.h"

#include <algorithm>
#include <string>

namespace cc {

const std::vector<DawEntry>& dawCatalogue()
{
    // The Debian DAWs as measured; the others as their documentation describes their project
    // folders. Exports land outside the internal folders (Ardour "export/", Zrythm "exports/",
    // Studio One and Cubase "Mixdown/", the project folder itself elsewhere). Mixbus is built
    // on Ardour and keeps its sessions the same way.
    const std::vector<std::string_view> ardourFolders{
        "interchange/*/audiofiles", "peaks", "analysis", "dead", "externals", "plugins"};
    static const std::vector<DawEntry> catalogue{
        {.name = "Ableton Live",
         .bundleIdentifiers = {"com.ableton.live"},
         .wineExecutables = {"C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite.exe"},
         .documentExtensions = {"als"},
         .internalFolders = {"samples/recorded", "samples/processed/freeze", "samples/processed/consolidate",
                             "samples/processed/crop", "samples/processed/reverse", "samples/imported", "backup"}},
        {.name = "Studio One",
         .bundleIdentifiers = {"com.presonus.studioone5", "com.presonus.studioone6", "com.presonus.studioone7"},
         .wineExecutables = {"C:\\Program Files\\PreSonus\\Studio One 5\\Studio One.exe",
                             "C:\\Program Files\\PreSonus\\Studio One 6\\Studio One.exe",
                             "C:\\Program Files\\PreSonus\\Studio One 7\\Studio One.exe"},
         .documentExtensions = {"song"},
         .internalFolders = {"media", "cache", "history"}},
        {.name = "Cubase",
         .bundleIdentifiers = {"com.steinberg.cubase12", "com.steinberg.cubase13", "com.steinberg.cubase14"},
         .wineExecutables = {"C:\\Program Files\\Steinberg\\Cubase 12\\Cubase12.exe",
                             "C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe",
                             "C:\\Program Files\\Steinberg\\Cubase 14\\Cubase14.exe"},
         .documentExtensions = {"cpr"},
         .internalFolders = {"audio", "edits", "freeze", "images"}},
        {.name = "REAPER",
         .bundleIdentifiers = {"com.cockos.reaper"},
         .executables = {"reaper"},
         .flathubIds = {"fm.reaper.Reaper"},
         .wineExecutables = {"C:\\Program Files\\REAPER (x64)\\reaper.exe"},
         .documentExtensions = {"rpp"}},
        {.name = "FL Studio",
         .bundleIdentifiers = {"com.image-line.flstudio"},
         .wineExecutables = {"C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe"},
         .documentExtensions = {"flp"}},
        {.name = "Ardour",
         .bundleIdentifiers = {"org.ardour.Ardour"},
         .executables = {"ArdourGUI", "ardour", "luasession"},
         .flathubIds = {"org.ardour.Ardour"},
         .documentExtensions = {"ardour"},
         .internalFolders = ardourFolders,
         .recentProjects = {{RecentProjectsFile::Folder::config, "ardour{}/recent",
                             RecentProjectsFile::Format::ardour}}},
        {.name = "Harrison Mixbus",
         .bundleIdentifiers = {"com.harrisonaudio.Mixbus"},
         .executables = {"mixbus", "MixbusGUI"},
         .documentExtensions = {"mixbus", "ardour"},
         .internalFolders = ardourFolders,
         .recentProjects = {{RecentProjectsFile::Folder::config, "mixbus{}/recent",
                             RecentProjectsFile::Format::ardour}}},
        {.name = "LMMS",
         .bundleIdentifiers = {"io.lmms.LMMS"},
         .executables = {"lmms"},
         .flathubIds = {"io.lmms.LMMS"},
         .documentExtensions = {"mmpz", "mmp"},
         .recentProjects = {{RecentProjectsFile::Folder::home, ".lmmsrc.xml", RecentProjectsFile::Format::lmms}}},
        {.name = "Qtractor",
         .bundleIdentifiers = {"org.rncbc.qtractor"},
         .executables = {"qtractor"},
         .flathubIds = {"org.rncbc.qtractor"},
         .documentExtensions = {"qtr", "qts", "qtz"}},
        {.name = "MusE",
         .bundleIdentifiers = {"org.muse-sequencer.MusE"},
         .executables = {"muse"},
         .documentExtensions = {"med"},
         .workingDirectoryIsProject = true},
        {.name = "Bitwig Studio",
         .bundleIdentifiers = {"com.bitwig.BitwigStudio"},
         .executables = {"bitwig-studio", "BitwigStudio"},
         .flathubIds = {"com.bitwig.BitwigStudio"},
         .wineExecutables = {"C:\\Program Files\\Bitwig Studio\\Bitwig Studio.exe"},
         .documentExtensions = {"bwproject"},
         .internalFolders = {"samples", "recordings", "bounce", "plugins"}},
        {.name = "Tracktion Waveform",
         .bundleIdentifiers = {"com.tracktion.Waveform"},
         .executables = {"Waveform"},
         .documentExtensions = {"tracktionedit"}},
        {.name = "Renoise",
         .bundleIdentifiers = {"com.renoise.Renoise"},
         .executables = {"renoise"},
         .documentExtensions = {"xrns"}},
        {.name = "Zrythm",
         .bundleIdentifiers = {"org.zrythm.Zrythm"},
         .executables = {"zrythm"},
         .flathubIds = {"org.zrythm.Zrythm"},
         .documentExtensions = {"zpj"},
         .internalFolders = {"pool", "backups", "plugins"}},
    };
    return catalogue;
}

const DawEntry* dawEntry(std::string_view bundleIdentifier)
{
    const auto& catalogue = dawCatalogue();
    const auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const DawEntry& daw) {
        return std::any_of(daw.bundleIdentifiers.begin(), daw.bundleIdentifiers.end(),
                           [&](std::string_view prefix) { return bundleIdentifier.starts_with(prefix); });
    });
    return it == catalogue.end() ? nullptr : &*it;
}

namespace {

// `name` equals the lower-case `wanted` without regard to ASCII case.
bool equalsLowercase(std::string_view name, std::string_view wanted)
{
    return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
               return platform::asciiLowercase(a) == b;
           });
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

bool isInternalFolder(const DawEntry& daw, std::string_view relativeFolder)
{
    return std::any_of(daw.internalFolders.begin(), daw.internalFolders.end(),
                       [&](std::string_view pattern) { return matchesPattern(relativeFolder, pattern); });
}

} // namespace cc
