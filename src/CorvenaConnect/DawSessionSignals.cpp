#include "CorvenaConnect/DawSessionSignals.h"

#include "CorvenaConnect/DawCatalogue.h"
#include "CorvenaConnect/RecentProjects.h"
#include "Platform/Log.h"
#include "Platform/Portable/RegularFile.h"
#include "Platform/Portable/TextCase.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace cc {

using platform::FileUrl;

namespace {

// True when `folder` directly holds a document of the DAW. Answers are kept in `known`, as
// one DAW may hold many files of one folder open.
bool holdsDocument(const std::string& folder, const DawEntry& layout, std::map<std::string, bool>& known)
{
    if (const auto it = known.find(folder); it != known.end()) {
        return it->second;
    }
    bool found = false;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto extension = platform::asciiLowercase(FileUrl::fromPath(it->path().string()).pathExtension());
        if (std::find(layout.documentExtensions.begin(), layout.documentExtensions.end(), extension)
                != layout.documentExtensions.end()
            && it->is_regular_file(error)) {
            found = true;
            break;
        }
    }
    known.emplace(folder, found);
    return found;
}

std::string parentPath(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

std::size_t componentCount(std::string_view pattern)
{
    return static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '/')) + 1;
}

// The session folder a file in one of the DAW's own folders belongs to: the folder above the
// internal folder, when it holds a document of the DAW.
std::optional<std::string> sessionOfInternalFile(std::string_view path, const DawEntry& layout,
                                                 std::map<std::string, bool>& known)
{
    const auto parent = parentPath(path);
    for (const auto pattern : layout.internalFolders) {
        auto session = parent;
        for (auto count = componentCount(pattern); count > 0 && session != "/"; --count) {
            session = parentPath(session);
        }
        if (session == parent || session.size() + 1 >= parent.size()) {
            continue;
        }
        const auto relative = std::string_view(parent).substr(session == "/" ? 1 : session.size() + 1);
        if (componentCount(relative) == componentCount(pattern) && isInternalFolder(layout, relative)
            && holdsDocument(session, layout, known)) {
            return session;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::file_time_type> modificationTime(const std::string& path)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    return error ? std::nullopt : std::optional(time);
}

// More than any list of recent projects holds, the rest of an LMMS configuration included.
constexpr std::size_t maxRecentProjectsFileSize = std::size_t{1} << 20;

// The DAW's recent-projects files, each with the reader of its entries.
std::vector<std::pair<std::string, std::vector<std::string> (*)(std::string_view)>>
recentProjectFiles(const DawEntry& layout, const SessionLookup::UserFolders& folders)
{
    std::vector<std::pair<std::string, std::vector<std::string> (*)(std::string_view)>> files;
    for (const auto& recent : layout.recentProjects) {
        const auto& base = recent.folder == RecentProjectsFile::Folder::home ? folders.home : folders.config;
        const auto reader =
            recent.format == RecentProjectsFile::Format::ardour ? &ardourRecentSessions : &lmmsRecentProjects;
        const std::string path(recent.path);
        const auto version = path.find("{}");
        if (version == std::string::npos) {
            files.emplace_back(base + "/" + path, reader);
            continue;
        }
        for (int major = 6; major <= 11; ++major) {
            files.emplace_back(base + "/" + path.substr(0, version) + std::to_string(major) + path.substr(version + 2),
                               reader);
        }
    }
    return files;
}

// The project named first in a recent-projects file the DAW rewrote after it started: the
// project it loaded. An older file tells of an earlier run.
std::optional<std::string> recentlyLoadedProject(const DawEntry& layout, const DawProcess& process,
                                                 const SessionLookup::UserFolders& folders,
                                                 std::map<std::string, bool>& known)
{
    if (!process.launchDate) {
        return std::nullopt;
    }
    // A launch date read off the kernel's boot time is exact to about a second.
    const auto launched = *process.launchDate - std::chrono::seconds(2);
    std::optional<std::string> newest;
    std::filesystem::file_time_type newestTime;
    for (const auto& [path, entries] : recentProjectFiles(layout, folders)) {
        const auto time = modificationTime(path);
        if (!time || std::chrono::file_clock::to_sys(*time) < launched || (newest && *time <= newestTime)) {
            continue;
        }
        const auto text = platform::readRegularFile(path, maxRecentProjectsFileSize);
        const auto projects = text ? entries(*text) : std::vector<std::string>();
        if (projects.empty() || !projects.front().starts_with('/')) {
            continue;
        }
        std::error_code error;
        auto folder =
            std::filesystem::is_directory(projects.front(), error) ? projects.front() : parentPath(projects.front());
        if (holdsDocument(folder, layout, known)) {
            newest = std::move(folder);
            newestTime = *time;
        }
    }
    return newest;
}

// `folder` as a session decision: which of the DAW's traces gave it.
FileUrl signalled(const std::string& signal, std::string folder)
{
    platform::logDebug(platform::LogCategory::session, [&] { return "session folder " + folder + " by " + signal; });
    return FileUrl::fromPath(std::move(folder));
}

} // namespace

std::optional<FileUrl> sessionFolderFromOwnSignals(const std::vector<std::string>& paths, const DawProcess& process,
                                                   const SessionLookup::UserFolders& folders)
{
    const auto* layout = dawEntry(process.bundleIdentifier);
    if (layout == nullptr) {
        return std::nullopt;
    }
    std::map<std::string, bool> known;
    // A file the DAW holds in one of its own folders (Ardour's source audio), or beside its
    // document (Qtractor's peak files).
    for (const auto& path : paths) {
        if (auto session = sessionOfInternalFile(path, *layout, known)) {
            return signalled("the DAW's open file " + path + " in its own folder", std::move(*session));
        }
        if (auto parent = parentPath(path); holdsDocument(parent, *layout, known)) {
            return signalled("the DAW's open file " + path + " beside its document", std::move(parent));
        }
    }
    // lsof lists the working directory first.
    if (layout->workingDirectoryIsProject && !paths.empty() && holdsDocument(paths.front(), *layout, known)) {
        return signalled("the DAW's working folder", paths.front());
    }
    if (auto folder = recentlyLoadedProject(*layout, process, folders, known)) {
        return signalled("the DAW's recent-projects list", std::move(*folder));
    }
    return std::nullopt;
}

} // namespace cc
