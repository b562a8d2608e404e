#include "CorvenaConnect/BounceWatcher.h"

#include "CorvenaConnect/DawLayouts.h"

#include "Platform/Platform.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace cc {

namespace {

constexpr double streamLatency = 0.5;
constexpr std::uint32_t streamFlags =
    platform::streamflags::useCFTypes | platform::streamflags::noDefer | platform::streamflags::fileEvents;

// The file's size in bytes, 0 when it cannot be read.
std::int64_t fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
        return 0;
    }
    return static_cast<std::int64_t>(size);
}

} // namespace

BounceWatcher::BounceWatcher(platform::MainQueue& mainQueue, platform::Clock& clock,
                             platform::EventStreamFactory& eventStreams, SettingsStore& settings)
    : mainQueue_(mainQueue), clock_(clock), eventStreams_(eventStreams), settings_(settings),
      internalSessionFolderNames_{"audio files",      "session file backups", "wavecache files", "fade files",
                                  "plug-in settings", "rendered files",       "video files",     "clip groups"}
{
}

BounceWatcher::~BounceWatcher() = default;

BounceWatcher& BounceWatcher::shared()
{
    auto& platform = platform::current();
    static BounceWatcher watcher(*platform.mainQueue, *platform.clock, *platform.eventStreams, SettingsStore::shared());
    return watcher;
}

const std::set<std::string>& BounceWatcher::audioExtensions()
{
    static const std::set<std::string> extensions{"wav", "aiff", "aif", "mp3", "flac", "m4a", "mp4", "mov"};
    return extensions;
}

bool BounceWatcher::liesInDawFolder(std::string_view path, std::string_view sessionFolder)
{
    while (sessionFolder.size() > 1 && sessionFolder.ends_with('/')) {
        sessionFolder.remove_suffix(1);
    }
    if (sessionFolder.empty() || !path.starts_with(sessionFolder) || path.size() <= sessionFolder.size()
        || (path[sessionFolder.size()] != '/' && sessionFolder != "/")) {
        return false;
    }
    auto relative = path.substr(sessionFolder.size());
    relative.remove_prefix(relative.find_first_not_of('/') == std::string_view::npos ? relative.size()
                                                                                       : relative.find_first_not_of('/'));
    const auto slash = relative.rfind('/');
    return slash != std::string_view::npos && isInternalDawFolder(relative.substr(0, slash));
}

void BounceWatcher::update(const std::optional<platform::FileUrl>& sessionFolder,
                           const std::optional<std::string>& alwaysWatchPath)
{
    endWatching();
    sessionFolderPath_ = sessionFolder ? std::optional(sessionFolder->path()) : std::nullopt;

    std::vector<std::string> paths;
    if (sessionFolder) {
        paths.push_back(sessionFolder->path());
    }
    if (alwaysWatchPath && !alwaysWatchPath->empty()) {
        paths.push_back(*alwaysWatchPath);
    }
    if (paths.empty()) {
        return;
    }
    startStream(paths);
}

void BounceWatcher::stop()
{
    endWatching();
}

void BounceWatcher::endWatching()
{
    isActive_ = false;
    watchingPaths_.clear();
    alertedFileSizes_.clear();
    if (streamRef_) {
        streamRef_->stop();
        streamRef_.reset();
    }
}

void BounceWatcher::startStream(const std::vector<std::string>& paths)
{
    isActive_ = true;
    streamRef_ = eventStreams_.create(paths, streamLatency, streamFlags,
                                      [this, alive = liveness_.watch()](const std::vector<std::string>& eventPaths,
                                                                        const std::vector<std::uint32_t>& eventFlags) {
                                          if (!alive.expired()) {
                                              streamCallback(eventPaths, eventFlags);
                                          }
                                      });
    if (streamRef_) {
        streamRef_->start();
    }
}

void BounceWatcher::streamCallback(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags)
{
    // Batches already queued when watching was stopped or replaced are dropped.
    if (!isActive_) {
        return;
    }
    handleEvents(paths, flags);
}

void BounceWatcher::handleEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags)
{
    namespace ef = platform::eventflags;
    const std::size_t count = std::min(paths.size(), flags.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = paths[i];
        const std::uint32_t eventFlags = flags[i];
        if ((eventFlags & ef::itemIsFile) == 0 || (eventFlags & (ef::itemCreated | ef::itemModified)) == 0) {
            continue;
        }
        const auto url = platform::FileUrl::fromPath(path);
        if (audioExtensions().count(platform::asciiLowercase(url.pathExtension())) == 0) {
            continue;
        }
        const auto parentName = platform::asciiLowercase(url.deletingLastPathComponent().lastPathComponent());
        if (internalSessionFolderNames_.count(parentName) != 0
            || (sessionFolderPath_ && liesInDawFolder(path, *sessionFolderPath_))) {
            // Plain prefix test: no separator check after the always-watch path.
            const auto& alwaysWatch = settings_.alwaysWatchPath();
            if (!alwaysWatch || alwaysWatch->empty() || !path.starts_with(*alwaysWatch)) {
                continue;
            }
        }
        if (!watchingPaths_.insert(path).second) {
            continue; // a wait for this file is already running
        }
        waitForStability(url, path, -1, std::nullopt);
    }
}

void BounceWatcher::waitForStability(const platform::FileUrl& url, const std::string& path, std::int64_t lastSize,
                                     std::optional<platform::Uptime> stableSince)
{
    if (!isActive_ || watchingPaths_.count(path) == 0) {
        return;
    }
    const std::int64_t size = fileSize(path);
    if (lastSize < 0 || size != lastSize) {
        schedulePoll(url, path, size, std::nullopt);
        return;
    }
    // Measured on the monotonic clock, so that a change of the wall clock cannot end a wait
    // early or stall it.
    const auto now = clock_.uptime();
    const auto start = stableSince.value_or(now);
    if ((now - start).count() < stableFor_) {
        schedulePoll(url, path, size, start);
        return;
    }
    watchingPaths_.erase(path);
    const auto alerted = alertedFileSizes_.find(path);
    if (alerted != alertedFileSizes_.end() && alerted->second == size) {
        return; // already delivered at this size
    }
    alertedFileSizes_[path] = size;
    if (onBounceDetected) {
        onBounceDetected(url, url.deletingLastPathComponent().lastPathComponent());
    }
}

void BounceWatcher::schedulePoll(const platform::FileUrl& url, const std::string& path, std::int64_t lastSize,
                                 std::optional<platform::Uptime> stableSince)
{
    mainQueue_.asyncAfter(pollInterval_, [this, alive = liveness_.watch(), url, path, lastSize, stableSince] {
        if (!alive.expired()) {
            waitForStability(url, path, lastSize, stableSince);
        }
    });
}

} // namespace cc
