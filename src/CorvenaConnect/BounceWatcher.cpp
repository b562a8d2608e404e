#include "CorvenaConnect/BounceWatcher.h"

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
    static const bool toldWhereToNotify = (watcher.setUserNotifications(platform.userNotifications.get()), true);
    static_cast<void>(toldWhereToNotify);
    return watcher;
}

const std::set<std::string>& BounceWatcher::audioExtensions()
{
    static const std::set<std::string> extensions{"wav", "aiff", "aif", "mp3", "flac", "m4a", "mp4", "mov"};
    return extensions;
}

void BounceWatcher::update(const std::optional<platform::FileUrl>& sessionFolder,
                           const std::optional<std::string>& alwaysWatchPath)
{
    endWatching();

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
        streamRef_->setNotWatchedLiveHandler([this, alive = liveness_.watch()](const platform::NotWatchedLiveNotice& notice) {
            if (!alive.expired()) {
                notWatchedLive(notice);
            }
        });
        streamRef_->start();
    }
}

namespace {

// Folders named in the notice that some cannot be watched live; the rest are counted.
constexpr std::size_t namedUnwatchedFolders = 3;

platform::NotificationRequest notWatchedLiveRequest(const platform::NotWatchedLiveNotice& notice)
{
    std::string folders;
    for (std::size_t i = 0; i < notice.paths.size() && i < namedUnwatchedFolders; ++i) {
        folders += (i == 0 ? "" : ", ") + notice.paths[i];
    }
    if (notice.paths.size() > namedUnwatchedFolders) {
        folders += " and " + std::to_string(notice.paths.size() - namedUnwatchedFolders) + " more";
    }
    // Seconds as a person writes them: "2", "0.5".
    std::string interval = std::to_string(notice.pollInterval);
    interval.erase(interval.find_last_not_of('0') + 1);
    if (interval.back() == '.') {
        interval.pop_back();
    }
    platform::NotificationRequest request;
    request.identifier = "corvena-connect.not-watched-live";
    request.title = "Some folders aren't watched live";
    request.body = "The system's limit on watched folders was reached. New files in " + folders + " are found by looking every " +
                   interval + " seconds instead." + (notice.remedy.empty() ? "" : " " + notice.remedy);
    return request;
}

} // namespace

void BounceWatcher::notWatchedLive(const platform::NotWatchedLiveNotice& notice)
{
    // Told once per run: the next session's stream meets the same limit.
    if (!isActive_ || toldNotWatchedLive_ || userNotifications_ == nullptr || notice.paths.empty()) {
        return;
    }
    toldNotWatchedLive_ = true;
    userNotifications_->add(notWatchedLiveRequest(notice));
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
        if (internalSessionFolderNames_.count(parentName) != 0) {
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
