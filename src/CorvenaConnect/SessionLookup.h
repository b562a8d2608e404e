#pragma once

#include "Platform/Portable/FileUrl.h"
#include "Platform/HostPaths.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cc {

// A running DAW process handed to the open-session lookup.
struct DawProcess {
    std::int32_t pid;
    std::string name;
    // Which DAW it is ("" when it has no identifier) and when it started: a DAW whose open
    // files do not tell its session is asked in its own way.
    std::string bundleIdentifier = {};
    std::optional<std::chrono::system_clock::time_point> launchDate = {};

    friend bool operator==(const DawProcess&, const DawProcess&) = default;
};
// How test failures show a process: its pid, name, DAW and start (milliseconds since 1970).
void PrintTo(const DawProcess& process, std::ostream* os);

// A session found open: its folder, and the DAW whose process it was read from (its bundle
// identifier, "" when that process has none), whose own folders inside it hold no bounces.
struct OpenSession {
    OpenSession(platform::FileUrl sessionFolder, std::string daw = {})
        : folder(std::move(sessionFolder)), dawIdentifier(std::move(daw))
    {
    }
    platform::FileUrl folder;
    std::string dawIdentifier;

    friend bool operator==(const OpenSession&, const OpenSession&) = default;
};
// How test failures show a session: its folder and its DAW.
void PrintTo(const OpenSession& session, std::ostream* os);

// The open-session lookup: which session folder the DAW processes hold open, read off the
// open files `lsof` lists for each (and, for a DAW whose open files do not tell, that DAW's
// own traces). Plain functions without state; several may run at once.
class SessionLookup {
public:
    SessionLookup() = delete;

    // These block while lsof runs: never call them on the main thread.
    static std::optional<platform::FileUrl> findOpenSessionFolder(const std::vector<DawProcess>& dawPIDs);
    static std::optional<platform::FileUrl> findOpenSessionFolder(const std::vector<DawProcess>& dawPIDs,
                                                                  const std::string& lsofExecutable,
                                                                  const platform::HostPaths* hostPaths = nullptr);
    // The same, with the DAW of the process that gave the folder.
    static std::optional<OpenSession> findOpenSession(const std::vector<DawProcess>& dawPIDs,
                                                      const std::string& lsofExecutable,
                                                      const platform::HostPaths* hostPaths = nullptr);
    static std::optional<platform::FileUrl> sessionFolderFromLsof(std::int32_t pid,
                                                                  const std::vector<std::string>& extensions);
    static std::optional<platform::FileUrl> sessionFolderFromLsof(std::int32_t pid,
                                                                  const std::vector<std::string>& extensions,
                                                                  const std::string& lsofExecutable);
    // The session folder read off one process's `lsof -Fn` output.
    static std::optional<platform::FileUrl> sessionFolderFromListing(std::string_view lsofOutput,
                                                                     const std::vector<std::string>& extensions,
                                                                     const platform::HostPaths* hostPaths = nullptr);
    // Where the DAWs keep their recent-projects files.
    struct UserFolders {
        std::string home; // $HOME
        std::string config; // $XDG_CONFIG_HOME, else $HOME/.config
        static UserFolders current();
    };
    // For a DAW whose open files do not name its session (tried after the rules above found
    // nothing): the DAW's own signal, read off the same output and the DAW's own files.
    static std::optional<platform::FileUrl> sessionFolderFromDawSignals(std::string_view lsofOutput,
                                                                        const DawProcess& process,
                                                                        const UserFolders& folders,
                                                                        const platform::HostPaths* hostPaths = nullptr);
    // The open paths of an `lsof -Fn` output, with lsof's escapes undone, in output order.
    // A name that is not UTF-8 once decoded is left out.
    // A path `hostPaths` knows another name for is given by that name.
    static std::vector<std::string> openPaths(std::string_view lsofOutput,
                                              const platform::HostPaths* hostPaths = nullptr);
    static const std::vector<std::string>& sessionDocumentExtensions();
    // /usr/sbin/lsof when it exists, else /usr/bin/lsof.
    static const std::string& lsofExecutable();
};

} // namespace cc
