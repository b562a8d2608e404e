#pragma once

#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Portable/AudioHeader.h"
#include "Platform/Clock.h"
#include "Platform/EventStream.h"
#include "Platform/Portable/FileUrl.h"
#include "Platform/Portable/FileVersion.h"
#include "Platform/FileWriterCheck.h"
#include "Platform/Portable/Liveness.h"
#include "Platform/MainQueue.h"
#include "Platform/Portable/OwnCopies.h"
#include "Platform/UserNotifications.h"
#include "Platform/WorkQueue.h"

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

struct DawEntry;

// Watches the session folder and the always-watch folder with one event stream, keeps the
// new or modified audio files outside the DAW's working subfolders, waits until each has
// stopped growing and nobody writes to it any more, and delivers it once through
// `onBounceDetected`. Main thread only.
class BounceWatcher {
public:
    using BounceCallback = std::function<void(const platform::FileUrl& fileURL, const std::string& folderName)>;

    // How the watcher reaches the settings store: each time it reads the always-watch path,
    // so the store need not exist before the watcher does.
    using SettingsAccess = std::function<SettingsStore&()>;

    // What the watcher is built over.
    struct Components {
        platform::MainQueue& mainQueue;
        platform::Clock& clock;
        platform::EventStreamFactory& eventStreams;
        SettingsAccess settings;
        // With both, a file is finished when it has not changed for `stableFor`, no process of
        // the user holds it open for writing and its header (for the formats that have sizes
        // in it) is complete; `writers` and the header are asked on `utilityQueue`. Without
        // them, a file is finished when it has not changed for `stableFor`.
        platform::WorkQueue* utilityQueue = nullptr;
        const platform::FileWriterCheck* writers = nullptr;
        // The record of the copies this app makes: one of them, as it landed, is never offered
        // (a destination may lie inside a watched folder). Without it, no file is known as one.
        const platform::OwnCopies* ownCopies = nullptr;
    };
    explicit BounceWatcher(Components components);
    // Settings access to a store that exists already.
    static SettingsAccess settingsOf(SettingsStore& store)
    {
        return [&store]() -> SettingsStore& { return store; };
    }
    BounceWatcher(const BounceWatcher&) = delete;
    BounceWatcher& operator=(const BounceWatcher&) = delete;
    ~BounceWatcher();

    static BounceWatcher& shared();

    // Lower-case audio file extensions, tested against a lower-cased path extension.
    static const std::set<std::string>& audioExtensions();
    // True when `path` lies directly in one of the folders the DAW `dawIdentifier` (a bundle
    // identifier) keeps for itself inside its session at `sessionFolder` (Ardour's
    // interchange/<name>/audiofiles, Ableton Live's Samples/Recorded, ...): its recordings,
    // freezes and renders there are not bounces. Never for a DAW without a known layout: the
    // folders other DAWs keep are where this one may well render.
    static bool liesInDawFolder(std::string_view path, std::string_view sessionFolder, std::string_view dawIdentifier);

    BounceCallback onBounceDetected;

    // One finished bounce, with the name of the folder that holds it.
    struct Bounce {
        platform::FileUrl fileURL;
        std::string folderName;
    };
    using BatchCallback = std::function<void(const std::vector<Bounce>& bounces)>;
    // When set, used in place of `onBounceDetected`: files that finish in the same poll round
    // (while others are about to finish too) are handed over together, in the order they
    // finished, so the prompt can count them all from its first showing.
    BatchCallback onBouncesDetected;

    // Where the user is told, once per run, of folders that cannot be watched live (none:
    // nobody is told).
    void setUserNotifications(platform::UserNotificationCenter* userNotifications)
    {
        userNotifications_ = userNotifications;
    }

    // Replaces whatever was watched: the session folder first, then the always-watch path
    // (unless empty), used as given. `sessionDaw` is the bundle identifier of the DAW whose
    // session the folder is ("" when not known): only that DAW's own folders are left out
    // beyond the shared table. Delivered sizes are forgotten; a file still settling is waited
    // on again when it lies inside the new folders, and abandoned otherwise.
    void update(const std::optional<platform::FileUrl>& sessionFolder,
                const std::optional<std::string>& alwaysWatchPath, std::string_view sessionDaw = {});
    // Ends all watching.
    void stop();
    // Filters one batch of stream events and starts a stability wait for each file kept.
    void handleEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags);
    // A delivered file turned out to have changed before it could be used (it was delivered at
    // `deliveredSize`): wait for it to be finished again and deliver it once more, unless a
    // wait for it is running or a newer version was delivered already.
    void waitAgain(const platform::FileUrl& url, std::int64_t deliveredSize);

    // A folder watched now: a root of the stream, or a folder inside one that is looked at at
    // intervals rather than live (`polledBecause` says why; empty when watched live).
    struct WatchedFolder {
        std::string path;
        std::string polledBecause;
        std::string notReadBecause; // a root that is not read now (not there, or refused), and why
    };
    // The roots in order, then the polled folders inside them.
    std::vector<WatchedFolder> watchedFolders() const;

    bool isActive() const { return isActive_; }
    bool hasStream() const { return streamRef_ != nullptr; }
    // Whether the stream has looked at the folders it was started over (false without one).
    bool isWatching() const { return streamRef_ != nullptr && streamRef_->isWatching(); }
    const std::set<std::string>& watchingPaths() const { return watchingPaths_; }
    const std::map<std::string, std::int64_t>& alertedFileSizes() const { return alertedFileSizes_; }
    double pollInterval() const { return pollInterval_; }
    double stableFor() const { return stableFor_; }

private:
    // The state of one wait, carried from poll to poll.
    struct Wait {
        platform::FileUrl url;
        std::string path;
        bool measured = false; // false before the first poll
        std::optional<platform::FileVersion> last; // seen at the previous poll; absent: no file
        std::optional<platform::Uptime> stableSince; // when it was first seen unchanged
        std::uint64_t id = 0; // names this chain of polls
    };

    void endWatching();
    void startStream(const std::vector<std::string>& paths);
    void streamCallback(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags);
    void notWatchedLive(const platform::NotWatchedLiveNotice& notice);
    void rootRefused(const std::string& root);
    bool liesInUnreadRoot(const std::string& path) const;
    // `handleEvents` with the folders of `sessionLayout`'s DAW left out (none when null).
    void filterEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags,
                      const DawEntry* sessionLayout);
    void startWait(const platform::FileUrl& url, const std::string& path);
    void waitForStability(Wait wait);
    void schedulePoll(double delay, Wait wait);
    void askForWriters(Wait wait);
    // What holds the file back (its writer, or the field of its header that is unfinished), in
    // words; empty when nothing does. Blocks.
    static std::string whatHolds(const std::string& path, const platform::FileWriterCheck& writers);
    void writersAnswered(const Wait& wait, const std::string& holder);
    void writerLetGo(const std::string& path);
    void deliver(const Wait& wait);
    void endWait(const std::string& path);
    void setNearlyFinished(const std::string& path, bool nearly);
    void handOverIfRoundEnded();
    void handOverFinished();

    bool isCurrent(const Wait& wait) const;

    platform::MainQueue& mainQueue_;
    platform::Clock& clock_;
    platform::EventStreamFactory& eventStreams_;
    SettingsAccess settings_;
    platform::WorkQueue* utilityQueue_ = nullptr;
    const platform::FileWriterCheck* writers_ = nullptr;
    const platform::OwnCopies* ownCopies_ = nullptr;
    platform::UserNotificationCenter* userNotifications_ = nullptr;
    bool toldNotWatchedLive_ = false;
    std::set<std::string> toldRefused_; // roots the user was told are not read, until read again

    // Lower-case names of the working subfolders a DAW keeps inside a session.
    const std::set<std::string> internalSessionFolderNames_;
    std::optional<std::string> sessionFolderPath_; // of the latest update, for the DAW's own folders
    const DawEntry* sessionLayout_ = nullptr; // of the DAW of that session; null when not known
    std::unique_ptr<platform::EventStream> streamRef_;
    std::vector<std::string> roots_; // of the running stream
    std::set<std::string> watchingPaths_;
    std::map<std::string, std::int64_t> alertedFileSizes_;
    bool isActive_ = false;
    double pollInterval_ = 0.5;
    double stableFor_ = 1.0;
    // While a writer holds a file that does not change, it is looked at this often...
    double writerPollInterval_ = 5.0;
    // ...and delivered anyway once it has not changed for this long (an idle handle, such as a
    // log's, or a header a broken exporter never completed, must not hold a file back for ever).
    double writerHoldLimit_ = platform::unfinishedFileHoldLimit;
    // The chain of polls that carries each waiting file's wait; any other chain for the path
    // ends at its next poll.
    std::map<std::string, std::uint64_t> waitIds_;
    // Waiting files a writer holds (or that are being looked at for one). A close after writing
    // starts such a file's wait afresh rather than leaving it to the slow polls.
    std::set<std::string> heldByWriter_;
    // What was last told to hold each waiting file back.
    std::map<std::string, std::string> holdersTold_;
    std::uint64_t nextWaitId_ = 1;
    // Waiting files seen unchanged at their last poll (about to finish), and the finished
    // files held back for them, since `finishedSince`; they are held at most `gatherLimit_`.
    std::set<std::string> nearlyFinished_;
    std::vector<Bounce> finished_;
    platform::Uptime finishedSince_{};
    double gatherLimit_ = 2.0;
    platform::Liveness liveness_;
};

} // namespace cc
