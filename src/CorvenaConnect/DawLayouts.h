#pragma once

#include <string_view>
#include <vector>

namespace cc {

// A recent-projects file a DAW rewrites when it loads a project, newest entry first.
struct RecentProjectsFile {
    enum class Folder { home, config }; // $HOME, or $XDG_CONFIG_HOME
    enum class Format { ardour, lmms };  // the readers of RecentProjects.h
    Folder folder;
    // Relative to `folder`; "{}" stands for each of the DAW's major versions 6 to 11.
    std::string_view path;
    Format format;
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
    // Where the DAW keeps the name of its open project when its open files do not show it:
    // its working directory (the process sits in the project folder), or these files.
    bool workingDirectoryIsProject = false;
    std::vector<RecentProjectsFile> recentProjects = {};
};

// The DAWs Linux producers run, natively, as a Flatpak or under Wine.
const std::vector<DawLayout>& dawLayouts();
// The layout whose bundle identifier `bundleIdentifier` begins with; null when none.
const DawLayout* dawLayout(std::string_view bundleIdentifier);

// True when `relativeFolder` (a folder below a session folder of `layout`'s DAW, '/'-separated,
// as it is on disk) is one of that DAW's internal folders. Compared without regard to ASCII
// case. Another DAW's folders are ordinary folders: they may well hold this DAW's renders.
bool isInternalFolder(const DawLayout& layout, std::string_view relativeFolder);

} // namespace cc
