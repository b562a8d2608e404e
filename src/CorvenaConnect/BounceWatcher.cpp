#include "CorvenaConnect/BounceWatcher.h"

#include "CorvenaConnect/DawCatalogue.h"

#include "Platform/Portable/AudioHeader.h"
#include "Platform/Log.h"
#include "Platform/Platform.h"
#include "Platform/Portable/OwnCopies.h"
#include "Platform/Portable/TextCase.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace cc {

namespace {

constexpr double streamLatency = 0.5;
constexpr std::uint32_t streamFlags =
    platform::streamflags::useCFTypes | platform::streamflags::noDefer | platform::streamflags::fileEvents;

using platform::LogCategory;

// Why the filter drops a file, and how a line tells it.
enum DropReason : std::size_t { notAudio, inDawFolder, dropReasonCount };
constexpr const char* dropReasonTexts[dropReasonCount] = {"not an audio file extension",
                                                          "in a folder the DAW keeps for itself"};

// The files one batch of events dropped, by reason, told in one line per reason however
// large the batch: a few paths and the count of the rest. Gathers nothing while debug is off.
class DroppedFiles {
public:
    DroppedFiles() : on_(platform::isLogEnabled(LogCategory::watch, platform::LogLevel::debug)) {}

    void add(DropReason reason, const std::string& path)
    {
        if (!on_) {
            return;
        }
        auto& entry = reasons_[reason];
        if (entry.count++ < namedPaths) {
            entry.paths += (entry.count == 1 ? "" : ", ") + path;
        }
    }

    void report() const
    {
        for (std::size_t reason = 0; reason < reasons_.size(); ++reason) {
            const auto& entry = reasons_[reason];
            if (entry.count == 0) {
                continue;
            }
            platform::logDebug(LogCategory::watch, [&] {
                std::string line =
                    entry.count == 1 ? "ignored " : "ignored " + std::to_string(entry.count) + " files: ";
                line += entry.paths;
                if (entry.count > namedPaths) {
                    line += " and " + std::to_string(entry.count - namedPaths) + " more";
                }
                return line + " (" + dropReasonTexts[reason] + ")";
            });
        }
    }

private:
    static constexpr std::size_t namedPaths = 3;
    struct Entry {
        std::size_t count = 0;
        std::string paths;
    };
    bool on_;
    std::array<Entry, dropReasonCount> reasons_{};
};

// Seconds as a person writes them: "2", "0.5".
std::string decimalSeconds(double value)
{
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string seconds(double value)
{
    return decimalSeconds(value) + " s";
}

} // namespace

BounceWatcher::BounceWatcher(Components components)
    : mainQueue_(components.mainQueue)
    , clock_(components.clock)
    , eventStreams_(components.eventStreams)
    , settings_(std::move(components.settings))
    , utilityQueue_(components.writers != nullptr ? components.utilityQueue : nullptr)
    , writers_(components.utilityQueue != nullptr ? components.writers : nullptr)
    , ownCopies_(components.ownCopies)
    , internalSessionFolderNames_{"audio files",      "session file backups", "wavecache files", "fade files",
                                  "plug-in settings", "rendered files",       "video files",     "clip groups"}
{
}

BounceWatcher::~BounceWatcher() = default;

BounceWatcher& BounceWatcher::shared()
{
    auto& platform = platform::current();
    // The store comes into being at its first use, later in start-up than the watcher.
    static BounceWatcher watcher({*platform.mainQueue, *platform.clock, *platform.eventStreams,
                                  []() -> SettingsStore& { return SettingsStore::shared(); },
                                  platform.utilityQueue.get(), platform.fileWriters.get(), platform.ownCopies.get()});
    static const bool toldWhereToNotify = (watcher.setUserNotifications(platform.userNotifications.get()), true);
    static_cast<void>(toldWhereToNotify);
    return watcher;
}

const std::set<std::string>& BounceWatcher::audioExtensions()
{
    static const std::set<std::string> extensions{"wav", "aiff", "aif", "mp3", "flac", "m4a", "mp4", "mov"};
    return extensions;
}

namespace {

// `path` relative to `folder` (leading slashes dropped) when it lies inside it; absent otherwise.
std::optional<std::string_view> insideFolder(std::string_view path, std::string_view folder)
{
    while (folder.size() > 1 && folder.ends_with('/')) {
        folder.remove_suffix(1);
    }
    if (folder.empty() || !path.starts_with(folder) || path.size() <= folder.size()
        || (path[folder.size()] != '/' && folder != "/")) {
        return std::nullopt;
    }
    auto relative = path.substr(folder.size());
    const auto start = relative.find_first_not_of('/');
    relative.remove_prefix(start == std::string_view::npos ? relative.size() : start);
    return relative;
}

bool liesInFolderOf(const DawEntry& layout, std::string_view path, std::string_view sessionFolder)
{
    const auto relative = insideFolder(path, sessionFolder);
    if (!relative) {
        return false;
    }
    const auto slash = relative->rfind('/');
    return slash != std::string_view::npos && isInternalFolder(layout, relative->substr(0, slash));
}

} // namespace

bool BounceWatcher::liesInDawFolder(std::string_view path, std::string_view sessionFolder,
                                    std::string_view dawIdentifier)
{
    const auto* layout = dawIdentifier.empty() ? nullptr : dawEntry(dawIdentifier);
    return layout != nullptr && liesInFolderOf(*layout, path, sessionFolder);
}

void BounceWatcher::update(const std::optional<platform::FileUrl>& sessionFolder,
                           const std::optional<std::string>& alwaysWatchPath, std::string_view sessionDaw)
{
    // Files still settling when the watched folders change: those that stay inside them are
    // waited on again under the new stream (a session opened in the DAW while a bounce is being
    // written into the always-watch folder must not lose that bounce); the rest are dropped.
    const std::vector<std::string> settling(watchingPaths_.begin(), watchingPaths_.end());
    endWatching();
    sessionFolderPath_ = sessionFolder ? std::optional(sessionFolder->path()) : std::nullopt;
    sessionLayout_ = sessionFolder && !sessionDaw.empty() ? dawEntry(sessionDaw) : nullptr;

    platform::logDebug(LogCategory::watch, [&] {
        return "watching "
            + (sessionFolder ? "session folder " + sessionFolder->path() : std::string("no session folder"))
            + (alwaysWatchPath && !alwaysWatchPath->empty() ? " and always-watch folder " + *alwaysWatchPath : "");
    });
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

    std::vector<std::string> kept;
    for (const auto& path : settling) {
        if (std::any_of(paths.begin(), paths.end(),
                        [&](const std::string& root) { return insideFolder(path, root); })) {
            kept.push_back(path);
        } else {
            platform::logDebug(LogCategory::watch,
                               [&] { return "stopped waiting for " + path + ": outside the watched folders now"; });
        }
    }
    // As changed files of the new stream, under the shared table. A file that was taken for a
    // bounce is still offered when the session's DAW turns out to keep the folder for itself
    // (the same folder opened in another DAW): offering a file too many is the lesser harm.
    filterEvents(
        kept,
        std::vector<std::uint32_t>(kept.size(), platform::eventflags::itemIsFile | platform::eventflags::itemModified),
        nullptr);
}

std::vector<BounceWatcher::WatchedFolder> BounceWatcher::watchedFolders() const
{
    const auto polled = streamRef_ ? streamRef_->polledFolders() : std::vector<platform::EventStream::PolledFolder>{};
    const auto unread = streamRef_ ? streamRef_->unreadRoots() : std::vector<platform::EventStream::UnreadRoot>{};
    std::vector<WatchedFolder> folders;
    for (const auto& root : roots_) {
        WatchedFolder folder{root, {}, {}};
        for (const auto& entry : polled) {
            if (entry.path == root || insideFolder(root, entry.path)) {
                folder.polledBecause = entry.reason;
            }
        }
        for (const auto& entry : unread) {
            if (entry.path == root) {
                folder.notReadBecause = entry.reason;
            }
        }
        folders.push_back(std::move(folder));
    }
    for (const auto& entry : polled) {
        const bool below = std::any_of(roots_.begin(), roots_.end(),
                                       [&](const std::string& root) { return insideFolder(entry.path, root); });
        if (below) {
            folders.push_back({entry.path, entry.reason, {}});
        }
    }
    return folders;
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
    waitIds_.clear();
    heldByWriter_.clear();
    holdersTold_.clear();
    roots_.clear();
    nearlyFinished_.clear();
    if (!finished_.empty()) {
        // Finished before the folders changed: still bounces, handed over once this returns.
        mainQueue_.async(liveness_.guard([this] { handOverFinished(); }));
    }
    if (streamRef_) {
        streamRef_->stop();
        streamRef_.reset();
    }
}

void BounceWatcher::startStream(const std::vector<std::string>& paths)
{
    isActive_ = true;
    roots_ = paths;
    streamRef_ = eventStreams_.create(paths, streamLatency, streamFlags,
                                      [this, alive = liveness_.watch()](const std::vector<std::string>& eventPaths,
                                                                        const std::vector<std::uint32_t>& eventFlags) {
                                          if (!alive.expired()) {
                                              streamCallback(eventPaths, eventFlags);
                                          }
                                      });
    if (streamRef_) {
        streamRef_->setRootRefusedHandler([this, alive = liveness_.watch()](const std::string& root) {
            if (!alive.expired()) {
                rootRefused(root);
            }
        });
        streamRef_->setNotWatchedLiveHandler(
            [this, alive = liveness_.watch()](const platform::NotWatchedLiveNotice& notice) {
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
    const std::string interval = decimalSeconds(notice.pollInterval);
    platform::NotificationRequest request;
    request.identifier = "corvena-connect.not-watched-live";
    request.title = "Some folders aren't watched live";
    request.body = "The system's limit on watched folders was reached. New files in " + folders
        + " are found by looking every " + interval + " seconds instead."
        + (notice.remedy.empty() ? "" : " " + notice.remedy);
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

void BounceWatcher::rootRefused(const std::string& root)
{
    if (!isActive_) {
        return;
    }
    // What waits below it would now be read through the other user's link.
    std::vector<std::string> below;
    for (const auto& path : watchingPaths_) {
        if (insideFolder(path, root)) {
            below.push_back(path);
        }
    }
    for (const auto& path : below) {
        platform::logDebug(LogCategory::watch,
                           [&] { return "stopped waiting for " + path + ": its folder is no longer read"; });
        endWait(path);
    }
    // Once until it is read again: the next session's stream meets the same link.
    if (userNotifications_ == nullptr || !toldRefused_.insert(root).second) {
        return;
    }
    platform::NotificationRequest request;
    request.identifier = "corvena-connect.root-refused";
    request.title = "A watched folder is no longer read";
    request.body = root
        + " now leads through a link that belongs to another user, so new files in it are not offered. Put the "
          "folder back in its place, or choose another folder.";
    userNotifications_->add(request);
}

bool BounceWatcher::liesInUnreadRoot(const std::string& path) const
{
    if (!streamRef_) {
        return false;
    }
    const auto unread = streamRef_->unreadRoots();
    return std::any_of(unread.begin(), unread.end(), [&](const platform::EventStream::UnreadRoot& root) {
        return root.refused && (path == root.path || insideFolder(path, root.path));
    });
}

void BounceWatcher::streamCallback(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags)
{
    // Batches already queued when watching was stopped or replaced are dropped.
    if (!isActive_) {
        return;
    }
    // A refused folder that reports again is read again: its next refusal is told.
    if (!toldRefused_.empty()) {
        std::erase_if(toldRefused_, [&](const std::string& root) {
            return std::any_of(paths.begin(), paths.end(),
                               [&](const std::string& path) { return insideFolder(path, root).has_value(); });
        });
    }
    handleEvents(paths, flags);
}

void BounceWatcher::handleEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags)
{
    filterEvents(paths, flags, sessionLayout_);
}

void BounceWatcher::filterEvents(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags,
                                 const DawEntry* sessionLayout)
{
    namespace ef = platform::eventflags;
    const std::size_t count = std::min(paths.size(), flags.size());
    DroppedFiles dropped;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = paths[i];
        const std::uint32_t eventFlags = flags[i];
        if ((eventFlags & ef::itemClosedAfterWrite) != 0) {
            writerLetGo(path);
        }
        if ((eventFlags & ef::itemIsFile) == 0 || (eventFlags & (ef::itemCreated | ef::itemModified)) == 0) {
            continue;
        }
        const auto url = platform::FileUrl::fromPath(path);
        if (audioExtensions().count(platform::asciiLowercase(url.pathExtension())) == 0) {
            dropped.add(notAudio, path);
            continue;
        }
        const auto parentName = platform::asciiLowercase(url.deletingLastPathComponent().lastPathComponent());
        if (internalSessionFolderNames_.count(parentName) != 0
            || (sessionLayout != nullptr && sessionFolderPath_
                && liesInFolderOf(*sessionLayout, path, *sessionFolderPath_))) {
            // A plain prefix test, and it must stay one: a folder beside the always-watch
            // folder whose name begins with it (/Music/Exports Session beside /Music/Exports)
            // counts as inside it, so the working subfolders of such a session are offered
            // too, as users with that layout have always had them offered. A separator check
            // here would silently stop offering those bounces.
            const auto& alwaysWatch = settings_().alwaysWatchPath();
            if (!alwaysWatch || alwaysWatch->empty() || !path.starts_with(*alwaysWatch)) {
                dropped.add(inDawFolder, path);
                continue;
            }
        }
        if (!watchingPaths_.insert(path).second) {
            continue; // a wait for this file is already running
        }
        startWait(url, path);
    }
    dropped.report();
}

void BounceWatcher::waitAgain(const platform::FileUrl& url, std::int64_t deliveredSize)
{
    const std::string& path = url.path();
    platform::logDebug(LogCategory::watch,
                       [&] { return path + " changed after it was offered (source changed at copy): waiting again"; });
    if (const auto alerted = alertedFileSizes_.find(path); alerted != alertedFileSizes_.end()) {
        if (alerted->second != deliveredSize) {
            return; // a newer version was delivered since
        }
        // Its next delivery may well be at the same size (rewritten in place).
        alertedFileSizes_.erase(alerted);
    }
    if (!isActive_ || liesInUnreadRoot(path) || !watchingPaths_.insert(path).second) {
        return;
    }
    startWait(url, path);
}

void BounceWatcher::startWait(const platform::FileUrl& url, const std::string& path)
{
    const std::uint64_t id = nextWaitId_++;
    waitIds_[path] = id;
    heldByWriter_.erase(path);
    waitForStability({.url = url, .path = path, .id = id});
}

bool BounceWatcher::isCurrent(const Wait& wait) const
{
    if (!isActive_ || watchingPaths_.count(wait.path) == 0) {
        return false;
    }
    const auto id = waitIds_.find(wait.path);
    return id != waitIds_.end() && id->second == wait.id;
}

void BounceWatcher::endWait(const std::string& path)
{
    holdersTold_.erase(path);
    watchingPaths_.erase(path);
    waitIds_.erase(path);
    heldByWriter_.erase(path);
    nearlyFinished_.erase(path);
}

void BounceWatcher::setNearlyFinished(const std::string& path, bool nearly)
{
    if (nearly) {
        nearlyFinished_.insert(path);
    } else {
        nearlyFinished_.erase(path);
    }
}

void BounceWatcher::handOverIfRoundEnded()
{
    if (finished_.empty()) {
        return;
    }
    const double heldFor = (clock_.uptime() - finishedSince_).count();
    if (nearlyFinished_.empty() || heldFor >= gatherLimit_ - 1e-9) {
        handOverFinished();
    }
}

void BounceWatcher::handOverFinished()
{
    if (finished_.empty() || !onBouncesDetected) {
        return;
    }
    // Taken first: the prompt this opens runs a nested event loop, in which more files finish.
    const std::vector<Bounce> bounces = std::move(finished_);
    finished_.clear();
    onBouncesDetected(bounces);
}

void BounceWatcher::waitForStability(Wait wait)
{
    if (!isCurrent(wait)) {
        return;
    }
    // A link under the name counts as nothing there: a link is never a bounce.
    const auto current = platform::fileVersion(wait.path, platform::FollowLinks::none);
    if (!wait.measured || current != wait.last) {
        if (wait.last && current && (current->inode != wait.last->inode || current->device != wait.last->device)) {
            platform::logDebug(LogCategory::watch,
                               [&] { return wait.path + " was replaced by another file: waiting again"; });
        }
        // Changed (grown, rewritten, replaced, removed) or first seen: measure again.
        heldByWriter_.erase(wait.path);
        wait.measured = true;
        wait.last = current;
        wait.stableSince.reset();
        setNearlyFinished(wait.path, false);
        schedulePoll(pollInterval_, std::move(wait));
        handOverIfRoundEnded();
        return;
    }
    // Measured on the monotonic clock, so that a change of the wall clock cannot end a wait
    // early or stall it.
    const auto now = clock_.uptime();
    const auto start = wait.stableSince.value_or(now);
    wait.stableSince = start;
    setNearlyFinished(wait.path, true);
    const double unchangedFor = (now - start).count();
    if (unchangedFor < stableFor_) {
        schedulePoll(pollInterval_, std::move(wait));
        return;
    }
    if (!current) {
        // Gone for the whole period: there is nothing to offer.
        platform::logDebug(LogCategory::watch, [&] { return "stopped waiting for " + wait.path + ": gone"; });
        endWait(wait.path);
        handOverIfRoundEnded();
        return;
    }
    // A copy this app makes or made: a destination may lie inside a watched folder, and a walk
    // of the trees at a restart finds a copy that landed meanwhile as a new file.
    switch (ownCopies_ != nullptr ? ownCopies_->kindOf(*current) : platform::OwnCopies::Kind::none) {
    case platform::OwnCopies::Kind::beingWritten:
        setNearlyFinished(wait.path, false);
        schedulePoll(pollInterval_, std::move(wait));
        return;
    case platform::OwnCopies::Kind::landed:
        platform::logDebug(LogCategory::watch, [&] { return wait.path + " is a copy this app made: not offered"; });
        endWait(wait.path);
        handOverIfRoundEnded();
        return;
    case platform::OwnCopies::Kind::none:
        break;
    }
    if (writers_ != nullptr && unchangedFor >= writerHoldLimit_) {
        platform::logDebug(LogCategory::watch, [&] {
            return wait.path + " unchanged for " + seconds(writerHoldLimit_)
                + " though still open for writing: offered anyway";
        });
    }
    if (writers_ == nullptr || unchangedFor >= writerHoldLimit_) {
        deliver(wait);
        return;
    }
    askForWriters(std::move(wait));
}

void BounceWatcher::askForWriters(Wait wait)
{
    heldByWriter_.insert(wait.path);
    // The search may look at every process of the user: off the main thread. A file whose own
    // header says it is unfinished waits as a held one does: its writer may be on another
    // machine, or another user.
    utilityQueue_->async(
        [this, alive = liveness_.watch(), mainQueue = &mainQueue_, writers = writers_, wait = std::move(wait)] {
            std::string holder = whatHolds(wait.path, *writers);
            mainQueue->async([this, alive, wait, holder = std::move(holder)] {
                if (!alive.expired()) {
                    writersAnswered(wait, holder);
                }
            });
        });
}

std::string BounceWatcher::whatHolds(const std::string& path, const platform::FileWriterCheck& writers)
{
    if (const auto writer = writers.writerOf(path)) {
        return "open for writing"
            + (writer->pid > 0 ? " by pid " + std::to_string(writer->pid)
                       + (writer->name.empty() ? std::string() : " (" + writer->name + ")")
                               : std::string());
    }
    if (const auto header = platform::audioHeaderVerdict(path);
        header.state == platform::AudioHeaderState::unfinished) {
        return "its header is unfinished: " + header.field;
    }
    return {};
}

void BounceWatcher::writersAnswered(const Wait& wait, const std::string& holder)
{
    if (!isCurrent(wait)) {
        return;
    }
    if (holder.empty()) {
        deliver(wait);
        return;
    }
    // Told when what holds it changes, not at every look.
    if (auto& told = holdersTold_[wait.path]; told != holder) {
        told = holder;
        platform::logDebug(LogCategory::watch, [&] {
            return wait.path + " is held back, " + holder + ": looked at again every " + seconds(writerPollInterval_);
        });
    }
    // Looked at again later, or at once when the writer lets go of it; not soon enough for
    // the files finished meanwhile to wait for it.
    setNearlyFinished(wait.path, false);
    schedulePoll(writerPollInterval_, wait);
    handOverIfRoundEnded();
}

void BounceWatcher::writerLetGo(const std::string& path)
{
    if (heldByWriter_.count(path) == 0 || watchingPaths_.count(path) == 0) {
        return;
    }
    startWait(platform::FileUrl::fromPath(path), path);
}

void BounceWatcher::deliver(const Wait& wait)
{
    endWait(wait.path);
    const std::int64_t size = wait.last ? wait.last->size : 0;
    const auto alerted = alertedFileSizes_.find(wait.path);
    if (alerted != alertedFileSizes_.end() && alerted->second == size) {
        platform::logDebug(LogCategory::watch, [&] {
            return wait.path + " is finished but was already offered at " + std::to_string(size) + " bytes: not again";
        });
        return; // already delivered at this size
    }
    platform::logDebug(LogCategory::watch,
                       [&] { return wait.path + " is finished (" + std::to_string(size) + " bytes): offered"; });
    alertedFileSizes_[wait.path] = size;
    std::string folderName = wait.url.deletingLastPathComponent().lastPathComponent();
    if (!onBouncesDetected) {
        if (onBounceDetected) {
            onBounceDetected(wait.url, folderName);
        }
        return;
    }
    // Files about to finish too (stems rendered together) join this one; the limit keeps a
    // steady stream of new files from holding it back.
    if (finished_.empty()) {
        finishedSince_ = clock_.uptime();
        mainQueue_.asyncAfter(gatherLimit_, liveness_.guard([this] { handOverIfRoundEnded(); }));
    }
    finished_.push_back({wait.url, std::move(folderName)});
    handOverIfRoundEnded();
}

void BounceWatcher::schedulePoll(double delay, Wait wait)
{
    mainQueue_.asyncAfter(
        delay, liveness_.guard([this, wait = std::move(wait)]() mutable { waitForStability(std::move(wait)); }));
}

} // namespace cc
