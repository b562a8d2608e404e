// The playlist service: a new project folder under the projects root with copies of the
// selection's audio files, and the hand-off link that opens the web application on it.
#include "CorvenaConnect/ServiceProvider.h"

#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Portable/TextCase.h"
#include "Platform/Portable/Utf8.h"
#include "Platform/Portable/Uuid.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include <sys/stat.h>

namespace cc {

namespace {

constexpr const char* noticeTitle = "Corvena playlist ready";
constexpr const char* emDash = " \u2014 ";

// The copies of one playlist, shared by the worker and the waiting main thread. The worker's
// results are read only once the monitor says it has finished.
struct CopyRun {
    CopyRun(std::vector<platform::FileUrl> sources, platform::FileUrl destination, ServiceProvider::CopyFile copy)
        : files(std::move(sources)), folder(std::move(destination)), copyFile(std::move(copy)), monitor(files.size())
    {
    }

    const std::vector<platform::FileUrl> files;
    const platform::FileUrl folder;
    const ServiceProvider::CopyFile copyFile;
    platform::ProgressMonitor monitor;
    int copied = 0;
    std::optional<platform::FileCopyError> stoppedBy;
};

bool isOutOfSpace(const platform::FileCopyError& error)
{
    return error.code == std::errc::no_space_on_device || error.code.value() == EDQUOT;
}

// Copies file `index`, then queues the next one: the files are copied in order, one at a time.
// A copy that fails is left out (its destination stays as it was); one that fails for lack of
// space ends the run, since the files after it would not fit either.
void copyStep(const std::shared_ptr<CopyRun>& run, platform::WorkQueue* queue, std::size_t index)
{
    if (index >= run->files.size() || run->monitor.isCancelled()) {
        run->monitor.finish();
        return;
    }
    const auto& source = run->files[index];
    const auto destination = run->folder.appendingPathComponent(source.lastPathComponent());
    if (auto error = run->copyFile(source.path(), destination.path())) {
        if (isOutOfSpace(*error)) {
            run->stoppedBy = std::move(error);
            run->monitor.finish();
            return;
        }
    } else {
        ++run->copied;
    }
    run->monitor.advance();
    queue->async([run, queue, index] { copyStep(run, queue, index + 1); });
}

std::optional<platform::FileCopyError> copyNew(const std::string& source, const std::string& destination,
                                               platform::OwnCopies* ownCopies)
{
    // A picked file may be reached through a link of the user's own, never through another user's.
    return platform::copyFileAtomically(source, destination, platform::CopyMode::createNew, std::nullopt,
                                        platform::FollowLinks::ownAtEnd, ownCopies);
}

} // namespace

std::optional<platform::FileCopyError> ServiceProvider::copyWithoutReplacing(const std::string& source,
                                                                             const std::string& destination)
{
    return copyNew(source, destination, nullptr);
}

ServiceProvider::CopyFile ServiceProvider::copyingWithoutReplacing(platform::OwnCopies& ownCopies)
{
    return [ownCopies = &ownCopies](const std::string& source, const std::string& destination) {
        return copyNew(source, destination, ownCopies);
    };
}

void ServiceProvider::runWarningAlert(const std::string& messageText, const std::string& informativeText)
{
    components_.application.activateIgnoringOtherApps();
    platform::AlertContent alert;
    alert.messageText = messageText;
    alert.informativeText = informativeText;
    alert.style = platform::AlertStyle::warning;
    components_.alerts.runModal(alert);
}

void ServiceProvider::createCorvenaPlaylist(const platform::Pasteboard& pasteboard, const std::string& /*userData*/,
                                            std::optional<std::string>& error)
{
    const auto paths = selection(pasteboard);
    if (paths.empty()) {
        error = noSelectionMessage;
        return;
    }

    auto& settings = components_.settingsStore();
    const auto rootPath = settings.projectsRootPath();
    if (!rootPath) {
        error = "Set a Corvena Projects Root in Preferences first.";
        // The request is answered before the alert is read: the file manager's action waits for
        // the answer, and the user may leave the alert for a long time.
        components_.mainQueue.async([this] {
            runWarningAlert("No Projects Root set",
                            "Set a Corvena Projects Root in Preferences before using Create "
                            "Corvena Playlist. Opening Preferences now.");
            components_.notificationCenter.post(platform::notifications::openPreferences);
        });
        return;
    }
    const auto rootURL = platform::FileUrl::fromPath(*rootPath);

    auto found = std::make_shared<CollectedAudio>();
    if (!walkOffMainThread(paths.size(), [found, paths, files = components_.files](platform::ProgressMonitor& monitor) {
            *found = collectAudioFiles(paths, *files, &monitor);
        })) {
        return; // cancelled by the user
    }
    const auto collected = std::move(*found);
    if (collected.files.empty()) {
        error = noAudioMessage;
        // Answered first, as above.
        components_.mainQueue.async([this] {
            runWarningAlert("No audio files found",
                            "That selection didn't contain any files with a recognized audio extension.");
        });
        return;
    }

    components_.application.activateIgnoringOtherApps();
    const auto projectName = promptForProjectName(components_.alerts, collected.defaultName);
    if (!projectName) {
        return;
    }

    const auto projectFolder = uniqueDestination(*projectName, rootURL);
    // No parents, and no success when the name was taken since the search.
    if (::mkdir(projectFolder.path().c_str(), 0777) != 0) {
        runWarningAlert("Couldn't create project folder", std::error_code(errno, std::system_category()).message());
        return;
    }

    const auto outcome = copyFiles(collected.files, projectFolder);
    if (outcome.stoppedBy) {
        runWarningAlert("Copy failed",
                        outcome.stoppedBy->description + "\n\n" + std::to_string(outcome.copied) + " of "
                            + std::to_string(collected.files.size()) + " files were copied to " + projectFolder.path()
                            + ".");
    }

    const auto link = buildHandoffURL(projectFolder, *projectName,
                                      settings.debugBaseURLOverride().value_or(components_.builtInBaseURL));
    if (!link) {
        runWarningAlert("Couldn't build the Corvena link",
                        "The folder was created and files were copied to " + projectFolder.path()
                            + ", but opening the browser failed. Check the Projects Root in Preferences.");
        return;
    }

    if (!components_.urlOpener.openURL(link->absoluteString())) {
        runWarningAlert("Couldn't open the browser",
                        "The folder was created and files were copied to " + projectFolder.path() + emDash
                            + "open this link manually:\n\n" + link->absoluteString());
    }

    components_.userNotifications.add(
        {platform::Uuid::random().uuidString(), noticeTitle, completionNoticeBody(*projectName, outcome.copied), true});
}

ServiceProvider::CopyOutcome ServiceProvider::copyFiles(const std::vector<platform::FileUrl>& files,
                                                        const platform::FileUrl& projectFolder)
{
    // The copies run off the main thread so that the desktop keeps repainting this app's
    // windows; the call still returns only when they are done, and a progress window with
    // "Cancel" appears when they take a while.
    auto run = std::make_shared<CopyRun>(files, projectFolder, components_.copyFile);
    auto* queue = &components_.utilityQueue;
    queue->async([run, queue] { copyStep(run, queue, 0); });

    platform::ProgressContent content;
    content.messageText = "Creating Corvena playlist";
    content.informativeText = "Copying " + std::to_string(files.size()) + " file" + (files.size() == 1 ? "" : "s")
        + " to " + projectFolder.lastPathComponent() + "\u2026";
    components_.progress.runUntilFinished(content, run->monitor);
    return {run->copied, run->stoppedBy};
}

std::optional<std::string> ServiceProvider::promptForProjectName(platform::AlertPresenter& alerts,
                                                                 const std::string& defaultName)
{
    platform::AlertContent alert;
    alert.messageText = "Create Corvena playlist";
    alert.informativeText = "This will be the new project's folder name.";
    alert.style = platform::AlertStyle::informational;
    alert.buttons = {"Create", "Cancel"};
    platform::TextFieldAccessory field;
    field.stringValue = defaultName;
    field.width = 280;
    field.height = 24;
    field.initialFirstResponder = true;
    field.selectsText = true;
    alert.accessory = field;

    const auto response = alerts.runModal(alert);
    if (response.response != platform::alertFirstButtonReturn) {
        return std::nullopt;
    }
    return projectNameFromField(response.stringValue, defaultName);
}

std::string ServiceProvider::projectNameFromField(const std::string& fieldText, const std::string& defaultName)
{
    const auto trimmed = platform::trimmingWhitespaceAndNewlines(fieldText);
    if (trimmed.empty()) {
        return defaultName;
    }
    std::string name(trimmed);
    for (char& c : name) {
        if (c == '/' || c == ':') {
            c = '-';
        }
    }
    return name;
}

std::optional<platform::Url> ServiceProvider::buildHandoffURL(const platform::FileUrl& destURL,
                                                              const std::string& projectName,
                                                              const std::string& baseAddress)
{
    const auto folderName = platform::lowercased(destURL.lastPathComponent());
    auto components = platform::UrlComponents::parse(baseAddress);
    if (!components) {
        return std::nullopt;
    }
    components->setQueryItems(std::vector<platform::UrlQueryItem>{
        {"prefillFolder", "/" + folderName},
        {"title", projectName},
        {"autoscan", "1"},
    });
    return components->url();
}

std::string ServiceProvider::completionNoticeBody(const std::string& projectName, int copied)
{
    return projectName + emDash + std::to_string(copied) + " file" + (copied == 1 ? "" : "s")
        + " copied, opening browser\u2026";
}

} // namespace cc
