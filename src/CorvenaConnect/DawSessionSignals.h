#pragma once

#include "CorvenaConnect/SessionLookup.h"

#include <optional>
#include <string>
#include <vector>

namespace cc {

// For a DAW whose open files do not name its session: that DAW's own signal, from the
// paths it holds open (in lsof's order, the working directory first) and its own files on
// disk: a file in one of its folders of a session or beside its document, its working
// directory, or a recent-projects file it rewrote after it started. Absent for a DAW without
// a layout, or when nothing tells.
std::optional<platform::FileUrl> sessionFolderFromOwnSignals(const std::vector<std::string>& paths,
                                                             const DawProcess& process,
                                                             const SessionLookup::UserFolders& folders);

} // namespace cc
