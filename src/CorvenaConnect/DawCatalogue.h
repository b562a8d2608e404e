#pragma once

#include <string_view>
#include <vector>

namespace cc {

// A recent-projects file a DAW rewrites when it loads a project, newest entry first.
struct RecentProjectsFile {
    enum class Folder { home, config }; // $HOME, or $XDG_CONFIG_HOME
    enum class Format { ardour, lmms }; // the readers of RecentProjects.h
    Folder folder;
    // Relative to `folder`; "{}" stands for each of the DAW's major versions 6 to 11.
    std::string_view path;
    Format format;
};

// Everything the app knows of one DAW: how its processes are told (the platform's process
// list keeps its own table of these, checked against this one by the tests), how its session
// is found and which of its folders never hold bounces.
struct DawEntry {
    std::string_view name;
    // Prefixes of the bundle identifiers its processes are given, as the tracker's table
    // holds them; one per version where the identifier carries one.
    std::vector<std::string_view> bundleIdentifiers;
    // Native process names (as the kernel shows them: "ArdourGUI"), Flathub application ids,
    // and the Windows paths where its installers put the .exe run under Wine.
    std::vector<std::string_view> executables;
    std::vector<std::string_view> flathubIds;
    std::vector<std::string_view> wineExecutables;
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
const std::vector<DawEntry>& dawCatalogue();
// The entry one of whose bundle identifiers `bundleIdentifier` begins with; null when none.
const DawEntry* dawEntry(std::string_view bundleIdentifier);

// True when `relativeFolder` (a folder below a session folder of `daw`, '/'-separated, as it
// is on disk) is one of that DAW's internal folders. Compared without regard to ASCII case.
// Another DAW's folders are ordinary folders: they may well hold this DAW's renders.
bool isInternalFolder(const DawEntry& daw, std::string_view relativeFolder);

} // namespace cc
