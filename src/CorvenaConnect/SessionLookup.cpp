#include "CorvenaConnect/SessionLookup.h"

#include "CorvenaConnect/DawSessionSignals.h"
#include "CorvenaConnect/LsofName.h"
#include "Platform/Log.h"
#include "Platform/Portable/ProcessRunner.h"
#include "Platform/Portable/TextCase.h"
#include "Platform/Portable/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <system_error>

namespace cc {

using platform::FileUrl;
using platform::LogCategory;

namespace {

// lsof's output for one process: run with a UTF-8 locale, so that names in any script come out
// as themselves rather than as escapes (both are decoded).
std::optional<std::string> lsofListing(std::int32_t pid, const std::string& lsofExecutable)
{
    // lsof can hang (a stale network mount): a lookup that does not finish counts as absent
    // and gives its worker thread back, so the copies sharing the utility queue go on.
    constexpr auto lsofTimeout = std::chrono::seconds(20);
    const auto started = std::chrono::steady_clock::now();
    auto output = platform::runProcessCapturingOutput(lsofExecutable, {"-p", std::to_string(pid), "-Fn"}, lsofTimeout,
                                                      {"LC_ALL=C.UTF-8"});
    if (!output) {
        const bool timedOut = std::chrono::steady_clock::now() - started >= lsofTimeout;
        platform::logWarning(LogCategory::session, [&] {
            std::error_code error;
            if (!timedOut && !std::filesystem::exists(lsofExecutable, error)) {
                return lsofExecutable + " is missing: no DAW session can be found (install lsof)";
            }
            return lsofExecutable + (timedOut ? " timed out after 20 s" : " could not be run") + " for pid "
                + std::to_string(pid) + ": its session is not known";
        });
    }
    return output;
}

// `folder` as a session decision: which rule of the open files gave it.
std::optional<FileUrl> foundBy(const char* rule, std::optional<FileUrl> folder)
{
    if (folder) {
        platform::logDebug(LogCategory::session, [&] { return "session folder " + folder->path() + " by " + rule; });
    }
    return folder;
}

// The path a name field stands for. lsof prints a '^' of the name as it is and a control byte
// as "^X", so a name with such a form is read both ways and the reading that exists wins.
std::optional<std::string> resolvedName(std::string_view field)
{
    auto readings = lsofNameReadings(field);
    if (readings.size() > 1) {
        for (auto& reading : readings) {
            std::error_code error;
            if (std::filesystem::symlink_status(reading, error).type() != std::filesystem::file_type::not_found
                && !error) {
                return std::move(reading);
            }
        }
    }
    return std::move(readings.front());
}

std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return parts;
        }
        path.remove_prefix(slash + 1);
    }
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            path += '/';
        }
        path += parts[i];
    }
    return path;
}

FileUrl containingFolder(std::string path)
{
    return FileUrl::fromPath(std::move(path)).deletingLastPathComponent();
}

std::optional<FileUrl> waveCacheRule(const std::vector<std::string_view>& paths)
{
    for (const auto path : paths) {
        if (path.ends_with("WaveCache.wfm")) {
            return containingFolder(std::string(path));
        }
    }
    return std::nullopt;
}

// The first path, in list order, that holds `needle` and has a component after the root that
// `matches`: its components and the index of the lowest such component.
template <typename Matches>
std::optional<std::pair<std::vector<std::string_view>, std::size_t>>
firstMatchingComponent(const std::vector<std::string_view>& paths, std::string_view needle, Matches matches)
{
    for (const auto path : paths) {
        if (path.find(needle) == std::string_view::npos) {
            continue;
        }
        auto parts = components(path);
        const auto found = std::find_if(parts.begin(), parts.end(), matches);
        const auto index = static_cast<std::size_t>(found - parts.begin());
        if (found != parts.end() && index > 0) {
            return std::pair(std::move(parts), index);
        }
    }
    return std::nullopt;
}

std::optional<FileUrl> projectBundleRule(const std::vector<std::string_view>& paths)
{
    const auto bundle =
        firstMatchingComponent(paths, ".logicx", [](std::string_view part) { return part.ends_with(".logicx"); });
    if (!bundle) {
        return std::nullopt;
    }
    return containingFolder(joined(bundle->first, bundle->second + 1));
}

std::optional<FileUrl> audioFolderRule(const std::vector<std::string_view>& paths)
{
    const auto audio =
        firstMatchingComponent(paths, "Audio Files", [](std::string_view part) { return part == "Audio Files"; });
    if (!audio) {
        return std::nullopt;
    }
    // "/Audio Files/..." leaves nothing before the folder: the root holds it.
    auto folder = joined(audio->first, audio->second);
    return FileUrl::fromPath(folder.empty() ? std::string("/") : std::move(folder));
}

std::filesystem::file_time_type modificationDate(std::string_view path)
{
    std::error_code error;
    const auto date = std::filesystem::last_write_time(std::filesystem::path(path), error);
    return error ? std::filesystem::file_time_type::min() : date;
}

std::optional<FileUrl> newestDocumentRule(const std::vector<std::string_view>& paths,
                                          const std::vector<std::string>& extensions)
{
    std::optional<std::string_view> best;
    std::filesystem::file_time_type bestDate;
    for (const auto path : paths) {
        const auto extension = platform::asciiLowercase(FileUrl::fromPath(std::string(path)).pathExtension());
        if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
            continue;
        }
        const auto date = modificationDate(path);
        if (!best || date > bestDate) {
            best = path;
            bestDate = date;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return containingFolder(std::string(*best));
}

} // namespace

std::optional<FileUrl> SessionLookup::findOpenSessionFolder(const std::vector<DawProcess>& dawPIDs)
{
    return findOpenSessionFolder(dawPIDs, lsofExecutable());
}

std::optional<FileUrl> SessionLookup::findOpenSessionFolder(const std::vector<DawProcess>& dawPIDs,
                                                            const std::string& lsofExecutable,
                                                            const platform::HostPaths* hostPaths)
{
    auto session = findOpenSession(dawPIDs, lsofExecutable, hostPaths);
    return session ? std::optional(std::move(session->folder)) : std::nullopt;
}

std::optional<OpenSession> SessionLookup::findOpenSession(const std::vector<DawProcess>& dawPIDs,
                                                          const std::string& lsofExecutable,
                                                          const platform::HostPaths* hostPaths)
{
    if (dawPIDs.empty()) {
        platform::logDebug(LogCategory::session, [] { return std::string("no session: no DAW is running"); });
        return std::nullopt;
    }
    const auto folders = UserFolders::current();
    const auto describe = [](const DawProcess& process) {
        return process.name + " (pid " + std::to_string(process.pid) + ")";
    };
    for (const auto& process : dawPIDs) {
        const auto output = lsofListing(process.pid, lsofExecutable);
        if (!output) {
            continue;
        }
        if (auto folder = sessionFolderFromListing(*output, sessionDocumentExtensions(), hostPaths)) {
            platform::logDebug(LogCategory::session, [&] {
                return "session of " + describe(process) + ": " + folder->path() + ", from its open files";
            });
            return OpenSession(std::move(*folder), process.bundleIdentifier);
        }
        if (auto folder = sessionFolderFromDawSignals(*output, process, folders, hostPaths)) {
            platform::logDebug(LogCategory::session, [&] {
                return "session of " + describe(process) + ": " + folder->path() + ", from the DAW's own traces";
            });
            return OpenSession(std::move(*folder), process.bundleIdentifier);
        }
        platform::logDebug(LogCategory::session, [&] {
            return "no session found for " + describe(process) + " in its open files or traces";
        });
    }
    return std::nullopt;
}

std::optional<FileUrl> SessionLookup::sessionFolderFromLsof(std::int32_t pid,
                                                            const std::vector<std::string>& extensions)
{
    return sessionFolderFromLsof(pid, extensions, lsofExecutable());
}

std::optional<FileUrl> SessionLookup::sessionFolderFromLsof(std::int32_t pid,
                                                            const std::vector<std::string>& extensions,
                                                            const std::string& lsofExecutable)
{
    const auto output = lsofListing(pid, lsofExecutable);
    if (!output) {
        return std::nullopt;
    }
    return sessionFolderFromListing(*output, extensions);
}

std::optional<FileUrl> SessionLookup::sessionFolderFromListing(std::string_view lsofOutput,
                                                               const std::vector<std::string>& extensions,
                                                               const platform::HostPaths* hostPaths)
{
    if (!platform::isValidUtf8(lsofOutput)) {
        return std::nullopt;
    }
    const auto owned = openPaths(lsofOutput, hostPaths);
    if (owned.empty()) {
        return std::nullopt;
    }
    const std::vector<std::string_view> paths(owned.begin(), owned.end());
    if (auto folder = waveCacheRule(paths)) {
        return foundBy("an open WaveCache.wfm", folder);
    }
    if (auto folder = projectBundleRule(paths)) {
        return foundBy("an open .logicx bundle", folder);
    }
    if (auto folder = audioFolderRule(paths)) {
        return foundBy("an open \"Audio Files\" folder", folder);
    }
    return foundBy("the newest open session document", newestDocumentRule(paths, extensions));
}

std::optional<FileUrl> SessionLookup::sessionFolderFromDawSignals(std::string_view lsofOutput,
                                                                  const DawProcess& process, const UserFolders& folders,
                                                                  const platform::HostPaths* hostPaths)
{
    // lsof names a running process on a "p" line; a process that has ended meanwhile gets no
    // output at all, and its traces on disk no longer tell of an open session.
    const bool processListed = lsofOutput.starts_with('p') || lsofOutput.find("\np") != std::string_view::npos;
    if (!processListed || !platform::isValidUtf8(lsofOutput)) {
        return std::nullopt;
    }
    return sessionFolderFromOwnSignals(openPaths(lsofOutput, hostPaths), process, folders);
}

SessionLookup::UserFolders SessionLookup::UserFolders::current()
{
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string(value) : std::string();
    };
    UserFolders folders{variable("HOME"), variable("XDG_CONFIG_HOME")};
    if (folders.config.empty() || !folders.config.starts_with('/')) {
        folders.config = folders.home + "/.config";
    }
    return folders;
}

std::vector<std::string> SessionLookup::openPaths(std::string_view output, const platform::HostPaths* hostPaths)
{
    std::vector<std::string> paths;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const auto line = output.substr(0, end);
        if (line.starts_with("n/")) {
            auto path = resolvedName(line.substr(1));
            if (hostPaths != nullptr && path) {
                if (auto hostPath = hostPaths->hostPath(*path)) {
                    path = std::move(hostPath);
                }
            }
            if (path && platform::isValidUtf8(*path)) {
                paths.push_back(std::move(*path));
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        output.remove_prefix(end + 1);
    }
    return paths;
}

const std::vector<std::string>& SessionLookup::sessionDocumentExtensions()
{
    static const std::vector<std::string> extensions{"ptx", "logicx", "als", "song", "cpr", "rpp"};
    return extensions;
}

const std::string& SessionLookup::lsofExecutable()
{
    static const std::string path = [] {
        std::error_code error;
        return std::filesystem::exists("/usr/sbin/lsof", error) ? std::string("/usr/sbin/lsof")
                                                                : std::string("/usr/bin/lsof");
    }();
    return path;
}

void PrintTo(const DawProcess& process, std::ostream* os)
{
    *os << "DawProcess{pid " << process.pid << ", " << std::quoted(process.name) << ", "
        << std::quoted(process.bundleIdentifier);
    if (process.launchDate) {
        const auto since = process.launchDate->time_since_epoch();
        *os << ", started " << std::chrono::duration_cast<std::chrono::milliseconds>(since).count() << " ms";
    }
    *os << "}";
}

void PrintTo(const OpenSession& session, std::ostream* os)
{
    *os << "OpenSession{";
    platform::PrintTo(session.folder, os);
    *os << ", " << std::quoted(session.dawIdentifier) << "}";
}

} // namespace cc
