#pragma once

#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Clock.h"
#include "Platform/EventStream.h"
#include "Platform/FileUrl.h"
#include "Platform/Liveness.h"
#include "Platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cc {

// Watches the session folder and the always-watch folder with one event stream, keeps the
// new or modified audio files outside the DAW's working subfolders, waits until each has
// stopped growing and delivers it once through `onBounceDetected`. Main thread only.
class BounceWatcher {
public:
    using BounceCallback = std::function<void(const platform::FileUrl& fileURL, const std::string& folderName)>;

    BounceWatcher(platform::MainQueue& mainQueue, platform::Clock& clock, platform::EventStreamFactory& eventStreams,
                  SettingsStore& settings);
    BounceWatcher(const BounceWatcher&) = delete;
    BounceWatcher& operator=(const BounceWatcher&) = delete;
    ~BounceWatcher();

    static BounceWatcher& shared();

    // Lower-case audio file extensions, tested against a lower-cased path extension.
    static const std::set<std::string>& audioExtensions();
    // Lower-case names of the working subfolders a DAW keeps inside a session.
    const std::set<std::string>& internalSessionFolderNames() const { return internalSessionFolderNames_; }
    // True when `path` lies directly in one of the folders a DAW keeps for itself inside the
    // session at `sessionFolder` (Ardour's interchange/<name>/audiofiles, Ableton Live's
    // Samples/Recorded, ...): its recordings, freezes and renders there are not bounces.
    static bool liesInDawFolder(std::string_view path, std::string_view sessionFolder);

    BounceCallback onBounceDetected;

    // Replaces whatever was watched: the session folder first, then the always-watch path
    // (unless empty), used as given. Pending waits are abandoned and delivered sizes forgotten.
    void update(const std::optional<platform::FileUrl>& sessionFolder, const std::optional<std::string>& alwaysWatchPath);
    // Ends all watching.
    void stop();
    // Filters one batch of stream events and starts a stability wait for each file kept.
    void handleEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags);

    bool isActive() const { return isActive_; }
    bool hasStream() const { return streamRef_ != nullptr; }
    const std::set<std::string>& watchingPaths() const { return watchingPaths_; }
    const std::map<std::string, std::int64_t>& alertedFileSizes() const { return alertedFileSizes_; }
    double pollInterval() const { return pollInterval_; }
    double stableFor() const { return stableFor_; }

private:
    void endWatching();
    void startStream(const std::vector<std::string>& paths);
    void streamCallback(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags);
    void waitForStability(const platform::FileUrl& url, const std::string& path, std::int64_t lastSize,
                          std::optional<platform::Uptime> stableSince);
    void schedulePoll(const platform::FileUrl& url, const std::string& path, std::int64_t lastSize,
                      std::optional<platform::Uptime> stableSince);

    platform::MainQueue& mainQueue_;
    platform::Clock& clock_;
    platform::EventStreamFactory& eventStreams_;
    SettingsStore& settings_;

    const std::set<std::string> internalSessionFolderNames_;
    std::optional<std::string> sessionFolderPath_; // of the latest update, for the DAWs' own folders
    std::unique_ptr<platform::EventStream> streamRef_;
    std::set<std::string> watchingPaths_;
    std::map<std::string, std::int64_t> alertedFileSizes_;
    bool isActive_ = false;
    double pollInterval_ = 0.5;
    double stableFor_ = 1.0;
    platform::Liveness liveness_;
};

} // namespace cc
