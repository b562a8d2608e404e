#pragma once

#include <string_view>
#include <vector>

namespace cc {

// Where a DAW keeps the name of its open project when its open files do not show it.
enum class OpenProjectSignal {
    none,
    workingDirectory, // the process sits in the project folder
    recentProjects,   // a recent-projects file the DAW rewrites when it loads a project
};

// What the session lookup and the bounce filter know of one DAW beyond the shared rules.
struct DawLayout {
    std::string_view bundleIdentifier; // a prefix, as the tracker's table holds them
    std::string_view name;
    // Lower case, without the dot.
    std::vector<std::string_view> documentExtensions;
    // The DAW's own folders inside a session folder, lower case, relative to the session
    // folder; "*" stands for any one folder name. Recordings, freezes and renders the DAW
    // writes there are not bounces.
    std::vector<std::string_view> internalFolders;
    OpenProjectSignal signal = OpenProjectSignal::none;
};

// The DAWs Linux producers run, natively, as a Flatpak or under Wine.
const std::vector<DawLayout>& dawLayouts();
// The layout whose bundle identifier `bundleIdentifier` begins with; null when none.
const DawLayout* dawLayout(std::string_view bundleIdentifier);

// True when `relativeFolder` (a folder below a session folder, '/'-separated, as it is on
// disk) is one of the DAWs' internal folders. Compared without regard to ASCII case.
bool isInternalDawFolder(std::string_view relativeFolder);

} // namespace cc
