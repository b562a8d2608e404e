#pragma once

#include "BuildConfig.h"
#include "CorvenaConnect/BounceAlertController.h"
#include "Platform/Alert.h"
#include "Platform/Application.h"
#include "Platform/Portable/FileCopy.h"
#include "Platform/Portable/FileQueries.h"
#include "Platform/Portable/FileUrl.h"
#include "Platform/Portable/NotificationCenter.h"
#include "Platform/Progress.h"
#include "Platform/MainQueue.h"
#include "Platform/Services.h"
#include "Platform/Portable/Url.h"
#include "Platform/UserNotifications.h"
#include "Platform/WorkQueue.h"
#include "Platform/Workspace.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cc {

class SettingsStore;

// The file-manager services: "Add to Corvena" queues the audio files of a selection for the
// bounce prompt; "Create Corvena Playlist" turns a selection into a new project folder under
// the projects root and opens the web application on it. Called on the main thread.
class ServiceProvider final : public platform::ServicesProvider {
public:
    static constexpr const char* addToCorvenaSelector = "addToCorvena:userData:error:";
    static constexpr const char* createCorvenaPlaylistSelector = "createCorvenaPlaylist:userData:error:";

    // The texts both services put into the error out-parameter.
    static constexpr const char* noSelectionMessage = "No files or folders were selected.";
    static constexpr const char* noAudioMessage = "No audio files found in that selection.";

    // Copies one file to a destination that must not exist yet, reaching the source only through
    // links of the user's own. Runs on a worker thread.
    using CopyFile = std::function<std::optional<platform::FileCopyError>(const std::string& source,
                                                                          const std::string& destination)>;
    static std::optional<platform::FileCopyError> copyWithoutReplacing(const std::string& source,
                                                                       const std::string& destination);
    // `copyWithoutReplacing`, telling `ownCopies` (which outlives the copies) of each copy.
    static CopyFile copyingWithoutReplacing(platform::OwnCopies& ownCopies);

    // What the services reach. The shared components are reached through their accessors
    // only when a service needs them, so creating the provider creates nothing else.
    struct Components {
        std::function<SettingsStore&()> settingsStore;
        std::function<BounceAlertController&()> bounceAlertController;
        platform::AlertPresenter& alerts;
        platform::Application& application;
        platform::NotificationCenter& notificationCenter;
        platform::UserNotificationCenter& userNotifications;
        platform::UrlOpener& urlOpener;
        platform::ProgressPresenter& progress;
        platform::WorkQueue& utilityQueue;
        // Where an alert about a refused request runs, after the request has been answered.
        platform::MainQueue& mainQueue;
        // The web application's base address when "cc_debug_base_url" holds none.
        std::string builtInBaseURL = buildconfig::webBaseUrl;
        CopyFile copyFile = &ServiceProvider::copyWithoutReplacing;
        const platform::FileQueries* files = &platform::FileQueries::system();
    };

    // The process-wide components, over the installed platform.
    static Components sharedComponents();

    explicit ServiceProvider(Components components);

    void performService(const std::string& selector, const platform::Pasteboard& pasteboard,
                        const std::string& userData, std::optional<std::string>& error) override;

    void addToCorvena(const platform::Pasteboard& pasteboard, const std::string& userData,
                      std::optional<std::string>& error);
    void createCorvenaPlaylist(const platform::Pasteboard& pasteboard, const std::string& userData,
                               std::optional<std::string>& error);

    // Type-level operations.

    struct CollectedAudio {
        std::vector<platform::FileUrl> files;
        std::string defaultName;
    };
    // The selection handed to a service: the "NSFilenamesPboardType" list, empty when the
    // pasteboard holds none or a value of another kind.
    static std::vector<std::string> selection(const platform::Pasteboard& pasteboard);
    // The selection walked one folder level deep into audio files, with the suggested name. A
    // link (selected, or found in a selected folder) is followed only when it is the user's own
    // or root's: one another user of a shared folder planted is passed over. With a `monitor`:
    // one step per selected item, and no further item once it is cancelled.
    static CollectedAudio collectAudioFiles(const std::vector<std::string>& selection,
                                            const platform::FileQueries& files = platform::FileQueries::system(),
                                            platform::ProgressMonitor* monitor = nullptr);
    // The same walk in the add-to form: each file with the name of the folder that holds it.
    static std::vector<BounceEntry>
    collectBounceEntries(const std::vector<std::string>& selection,
                         const platform::FileQueries& files = platform::FileQueries::system(),
                         platform::ProgressMonitor* monitor = nullptr);
    // `name` inside `folder`, or "name 2", "name 3", … : the first at which nothing exists (a
    // link whose target is gone counts as something: no folder can be made under its name).
    // It only tests; the caller creates the folder and copes with a name taken meanwhile.
    static platform::FileUrl uniqueDestination(const std::string& name, const platform::FileUrl& folder);
    // The name prompt; absent when cancelled.
    static std::optional<std::string> promptForProjectName(platform::AlertPresenter& alerts,
                                                           const std::string& defaultName);
    // The project name from the prompt's field text.
    static std::string projectNameFromField(const std::string& fieldText, const std::string& defaultName);
    // The hand-off link on `baseAddress`; absent when the base cannot be parsed.
    static std::optional<platform::Url> buildHandoffURL(const platform::FileUrl& destURL,
                                                        const std::string& projectName, const std::string& baseAddress);
    static std::string completionNoticeBody(const std::string& projectName, int copied);

private:
    struct CopyOutcome {
        int copied = 0;
        // The error that stopped the copies: the disk or the user's quota is full.
        std::optional<platform::FileCopyError> stoppedBy;
    };

    // Walks the selection: `folderReached` for each existing folder before it is listed,
    // `audioFound` for each audio file with the name of the folder it was found through.
    static void walkSelection(const std::vector<std::string>& selection, const platform::FileQueries& files,
                              const std::function<void(const platform::FileUrl& folder)>& folderReached,
                              const std::function<void(platform::FileUrl file, std::string folderName)>& audioFound,
                              platform::ProgressMonitor* monitor);
    // Runs `walk` over the selection of `items` on the utility queue, while the main thread
    // waits without freezing (a progress window with "Cancel" appears when it takes a while: a
    // selection can hold folders of thousands of files). False when the user cancelled it.
    bool walkOffMainThread(std::size_t items, std::function<void(platform::ProgressMonitor& monitor)> walk);

    CopyOutcome copyFiles(const std::vector<platform::FileUrl>& files, const platform::FileUrl& projectFolder);
    void runWarningAlert(const std::string& messageText, const std::string& informativeText);

    Components components_;
};

} // namespace cc
