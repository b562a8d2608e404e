#pragma once

#include "CorvenaConnect/CorvenaFolder.h"
#include "CorvenaConnect/LevelMeasurements.h"
#include "CorvenaConnect/RenderSummary.h"
#include "Platform/Alert.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Portable/FileCopy.h"
#include "Platform/Portable/FileUrl.h"
#include "Platform/Portable/FileVersion.h"
#include "Platform/Image.h"
#include "Platform/Portable/Liveness.h"
#include "Platform/MainQueue.h"
#include "Platform/Portable/NotificationCenter.h"
#include "Platform/OpenPanel.h"
#include "Platform/Portable/BoundedFormatRead.h"
#include "Platform/Portable/BoundedPresence.h"
#include "Platform/RenderInspector.h"
#include "Platform/UserNotifications.h"
#include "Platform/WorkQueue.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cc {

class SettingsStore;

// A file waiting for its destination, with the name of the folder that holds it.
struct BounceEntry {
    platform::FileUrl fileURL;
    std::string sourceFolder;
    // The file as it was when it was queued: what the user is offered, and all a copy may
    // put in place. Taken by the queue when absent.
    std::optional<platform::FileVersion> offered;
    // Which links may lead to the file: none for a file found in a watched folder (a link there
    // is never a bounce), the user's own for a file the user picked.
    platform::FollowLinks sourceLinks = platform::FollowLinks::none;

    friend bool operator==(const BounceEntry&, const BounceEntry&) = default;
};
// How test failures show an entry: its file, its folder's name, the version offered and the
// links that may lead to it.
void PrintTo(const BounceEntry& entry, std::ostream* os);

// Where bounces meet the user: a first-in first-out queue of pending files, one modal prompt
// at a time asking for the destination folder, and the copies into it. Queue and prompts live
// on the main thread; file work runs on the utility queue.
class BounceAlertController {
public:
    BounceAlertController(SettingsStore& settings, platform::AlertPresenter& alerts,
                          platform::OpenPanelPresenter& openPanels, platform::Application& application,
                          platform::UserNotificationCenter& userNotifications,
                          platform::NotificationCenter& notificationCenter, platform::WorkQueue& utilityQueue,
                          platform::MainQueue& mainQueue, platform::Bundle& bundle,
                          platform::RenderInspector* renders = nullptr, platform::OwnCopies* ownCopies = nullptr);
    BounceAlertController(const BounceAlertController&) = delete;
    BounceAlertController& operator=(const BounceAlertController&) = delete;

    static BounceAlertController& shared();

    // Called on the main thread for a file whose copy was refused because it changed after it
    // was offered, with the size it was offered at (-1 when not known); it should be offered
    // again once it is finished. Without it, the file is queued again at once.
    std::function<void(const platform::FileUrl& fileURL, std::int64_t offeredSize)> onSourceChanged;

    // Main thread.
    void present(const platform::FileUrl& fileURL, const std::string& sourceFolderName);
    void presentBatch(std::vector<BounceEntry> entries);
    void showNextIfIdle();
    // The application is ending: no prompt is shown from now on, the open one's answer is not
    // acted on, and the files still waiting are dropped with the process.
    void stop();

    // Main thread; each returns at once, the file work goes on in the background. Only a
    // source that is still the `offered` version (when given) is put in place.
    void copyFile(const platform::FileUrl& fileURL, const CorvenaFolder& folder,
                  const std::optional<platform::FileVersion>& offered = std::nullopt,
                  platform::FollowLinks sourceLinks = platform::FollowLinks::none);
    // `mode` is createNew unless the user agreed to replace the file at `destURL`.
    void performCopy(const platform::FileUrl& fileURL, const platform::FileUrl& destURL, const CorvenaFolder& folder,
                     platform::CopyMode mode, const std::optional<platform::FileVersion>& offered = std::nullopt,
                     platform::FollowLinks sourceLinks = platform::FollowLinks::none);
    void copyBatch(const std::vector<BounceEntry>& files, const CorvenaFolder& folder);

    // How the latest copy (or batch) ended.
    struct CopyRecord {
        std::string source; // the file, or "N files" for a batch
        std::string destination; // the copy, or the folder of a batch
        std::string result; // "copied", "failed: ...", ...
        std::chrono::system_clock::time_point date;
    };
    const std::optional<CopyRecord>& lastCopy() const { return lastCopy_; }

    const std::deque<BounceEntry>& queue() const { return queue_; }
    bool isShowing() const { return isShowing_; }
    const std::optional<platform::Image>& appIcon() const { return appIcon_; }

    // What the open prompt says of its file: the format read from its headers and, once
    // measured, its level. Absent while no prompt is open, or without a render inspector.
    struct ShownRender {
        std::string path;
        std::optional<platform::AudioFormat> format;
        LevelState level;
        RenderSummary summary() const { return summarizeRender(format, level); }
    };
    const std::optional<ShownRender>& shownRender() const { return shownRender_; }

    // The prompt for `entry` with `waiting` entries behind it; `present` says for each folder
    // whether it is there (a folder it says nothing of counts as there).
    static platform::AlertContent bouncePrompt(const BounceEntry& entry, std::size_t waiting,
                                               const std::vector<CorvenaFolder>& folders, bool hasProjectsRoot,
                                               const std::optional<platform::Image>& icon,
                                               const std::vector<bool>& present = {});
    // The prompt's informative text: the file, where it came from, and the count waiting.
    static std::string promptText(const BounceEntry& entry, std::size_t waiting);
    // The same with the line that describes the render (its format and level) under "from …".
    static std::string promptText(const BounceEntry& entry, std::size_t waiting, const std::string& renderLine);
    // The destination list's item for `folder`: its name, marked when nothing is at its path.
    static std::string destinationItemTitle(const CorvenaFolder& folder, bool present);
    // `skipped`: files that already existed; `failed`: copies that failed, the first of them
    // with the system's text `firstFailure`.
    static std::string batchNotificationBody(int copied, int skipped, const std::string& folderName, int failed = 0,
                                             const std::string& firstFailure = {});

private:
    // What a worker job needs to announce a copy; collaborators outlive the controller.
    struct Announcer {
        platform::UserNotificationCenter* userNotifications;
        platform::NotificationCenter* notificationCenter;
        // `fileToShow`: the copy the notification offers to show in the file manager; or
        // `folderToShow`, the folder it offers to open.
        void notify(const std::string& body, const std::string& fileToShow = {},
                    const std::string& folderToShow = {}) const;
    };

    // A prompt as it was shown: the destinations it listed, the button taken and the item
    // selected in the list (-1 when none).
    struct AnsweredPrompt {
        std::vector<CorvenaFolder> folders;
        std::string answer;
        int selectedItem = -1;
    };

    // Shows the prompt for `entry`, acts on the answer, and has the next prompt shown in a
    // turn of its own.
    void show(const BounceEntry& entry);
    AnsweredPrompt runPrompt(const BounceEntry& entry);
    static void logAnswer(const BounceEntry& entry, const AnsweredPrompt& prompt);
    void act(const BounceEntry& entry, const AnsweredPrompt& prompt);
    // For each folder, whether it is there.
    std::vector<bool> destinationsPresent(const std::vector<CorvenaFolder>& folders);
    // The folder selected in the list, or the one the chooser gives (absent when cancelled).
    std::optional<CorvenaFolder> destinationFor(const AnsweredPrompt& prompt);
    void showNextSoon();
    // Entries were queued while a prompt is open: its waiting line shows the count now.
    void waitingChanged();
    // Reads the format of the prompt's file into `alert` and starts measuring its level.
    void describeRender(const BounceEntry& entry, platform::AlertContent& alert);
    // Shows what the format read of the open prompt's file says, and has its level measured.
    RenderSummary renderFormatRead(const std::string& path, platform::FollowLinks links,
                                   const std::optional<platform::AudioFormat>& format);
    void formatReadLate(std::uint64_t prompt, const std::optional<platform::AudioFormat>& format);
    void levelMeasured(const platform::AudioLevelResult& result);
    std::string renderLine() const;
    std::optional<CorvenaFolder> resolveNewFolder();
    void confirmReplace(const platform::FileUrl& fileURL, const platform::FileUrl& destURL, const CorvenaFolder& folder,
                        const std::optional<platform::FileVersion>& offered, platform::FollowLinks sourceLinks);
    void reportCopyFailure(const std::string& message);
    // How the copies of a batch went.
    struct BatchTally {
        int copied = 0;
        int skipped = 0; // the name was taken already
        int failed = 0;
        std::string firstFailure; // what went wrong with the first failure, in words
        std::vector<BounceEntry> changed; // changed after they were offered: handed back
        // "N of M copied, ..." for the log and the latest copy.
        std::string summary(std::size_t files) const;
    };
    // Copies each file of a batch that is not there yet into `destination` (a worker's job).
    static BatchTally copyEach(const platform::CopyDestination& destination, const std::vector<BounceEntry>& files);
    void sourceChanged(const platform::FileUrl& fileURL, const std::optional<platform::FileVersion>& offered);
    static void stamp(BounceEntry& entry);
    Announcer announcer() const { return {&userNotifications_, &notificationCenter_}; }

    static std::optional<platform::Image> loadAppIcon(const platform::Bundle& bundle);

    SettingsStore& settings_;
    platform::AlertPresenter& alerts_;
    platform::OpenPanelPresenter& openPanels_;
    platform::Application& application_;
    platform::UserNotificationCenter& userNotifications_;
    platform::NotificationCenter& notificationCenter_;
    platform::WorkQueue& utilityQueue_;
    platform::MainQueue& mainQueue_;

    std::deque<BounceEntry> queue_;
    std::optional<CopyRecord> lastCopy_;
    bool isShowing_ = false;
    bool stopped_ = false;
    // The entry of the prompt that is open, and where its text is changed.
    std::optional<BounceEntry> showing_;
    std::shared_ptr<platform::AlertTextUpdates> showingUpdates_;
    std::optional<platform::Image> appIcon_;
    platform::RenderInspector* renders_;
    // Told of every copy (none: of none); it outlives the controller.
    platform::OwnCopies* ownCopies_;
    std::unique_ptr<LevelMeasurements> levels_;
    std::optional<ShownRender> shownRender_;
    // The prompt whose format is read: a format that comes after its prompt was answered is
    // dropped.
    std::uint64_t formatAsked_ = 0;
    // The header of the prompt's file is read off the main thread and waited for a moment at
    // most: a file on a share that stopped answering holds the prompt up no longer than that,
    // and its line is shown if its read answers while the prompt is open.
    std::unique_ptr<platform::BoundedFormatRead> formats_;
    // Whether the destinations are there, for the prompt's list: a share that stopped answering
    // holds the prompt up for a moment at most.
    platform::BoundedPresence destinations_{[](const std::string& path) { return platform::itemExists(path); }};
    platform::Liveness liveness_;
};

} // namespace cc
