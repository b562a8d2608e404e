#include "CorvenaConnect/BounceAlertController.h"

#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Log.h"
#include "Platform/Platform.h"
#include "Platform/Portable/Uuid.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <ostream>

namespace cc {

namespace {

constexpr const char* newFolderItem = "New Folder\u2026";
constexpr const char* addAllPrefix = "Add All";
constexpr const char* notificationTitle = "Added to Corvena";
constexpr const char* arrow = " \u2192 ";

using platform::LogCategory;

// Milliseconds since `start`, for the copy lines.
std::string elapsedSince(std::chrono::steady_clock::time_point start)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return std::to_string(ms.count()) + " ms";
}

} // namespace

BounceAlertController::BounceAlertController(
    SettingsStore& settings, platform::AlertPresenter& alerts, platform::OpenPanelPresenter& openPanels,
    platform::Application& application, platform::UserNotificationCenter& userNotifications,
    platform::NotificationCenter& notificationCenter, platform::WorkQueue& utilityQueue, platform::MainQueue& mainQueue,
    platform::Bundle& bundle, platform::RenderInspector* renders, platform::OwnCopies* ownCopies)
    : settings_(settings)
    , alerts_(alerts)
    , openPanels_(openPanels)
    , application_(application)
    , userNotifications_(userNotifications)
    , notificationCenter_(notificationCenter)
    , utilityQueue_(utilityQueue)
    , mainQueue_(mainQueue)
    , appIcon_(loadAppIcon(bundle))
    , renders_(renders)
    , ownCopies_(ownCopies)
    , levels_(renders ? std::make_unique<LevelMeasurements>(*renders, utilityQueue, mainQueue) : nullptr)
    , formats_(
          renders ? std::make_unique<platform::BoundedFormatRead>(
              [renders](const std::string& path, platform::FollowLinks links) { return renders->format(path, links); })
                  : nullptr)
{
    userNotifications_.setWillPresentHandler(
        [] { return platform::presentation::banner | platform::presentation::sound; });
    userNotifications_.requestAuthorization(platform::authorization::alert | platform::authorization::sound,
                                            [](bool) {});
}

BounceAlertController& BounceAlertController::shared()
{
    auto& platform = platform::current();
    static BounceAlertController controller(
        SettingsStore::shared(), *platform.alerts, *platform.openPanels, *platform.application,
        *platform.userNotifications, platform::NotificationCenter::defaultCenter(), *platform.utilityQueue,
        *platform.mainQueue, *platform.bundle, platform.renderInspector.get(), platform.ownCopies.get());
    return controller;
}

std::optional<platform::Image> BounceAlertController::loadAppIcon(const platform::Bundle& bundle)
{
    if (const auto path = bundle.pathForResource("AppIcon", "icns")) {
        if (auto image = bundle.imageWithContentsOfFile(*path)) {
            return image;
        }
    }
    return bundle.imageNamed("AppIcon");
}

// Queue

void BounceAlertController::stamp(BounceEntry& entry)
{
    if (!entry.offered) {
        entry.offered = platform::fileVersion(entry.fileURL.path(), entry.sourceLinks);
    }
}

void BounceAlertController::present(const platform::FileUrl& fileURL, const std::string& sourceFolderName)
{
    if (stopped_) {
        return;
    }
    BounceEntry entry{fileURL, sourceFolderName, std::nullopt};
    stamp(entry);
    queue_.push_back(std::move(entry));
    waitingChanged();
    showNextIfIdle();
}

void BounceAlertController::presentBatch(std::vector<BounceEntry> entries)
{
    if (stopped_) {
        return;
    }
    for (auto& entry : entries) {
        stamp(entry);
        queue_.push_back(std::move(entry));
    }
    waitingChanged();
    showNextIfIdle();
}

void BounceAlertController::waitingChanged()
{
    // The buttons stay as they were shown: Add All takes whatever waits when it is pressed.
    if (isShowing_ && showing_ && showingUpdates_) {
        showingUpdates_->setInformativeText(promptText(*showing_, queue_.size(), renderLine()));
    }
}

void BounceAlertController::describeRender(const BounceEntry& entry, platform::AlertContent& alert)
{
    if (!renders_) {
        return;
    }
    // The header is read in a fraction of a millisecond; a read not answered by then hangs.
    constexpr std::chrono::milliseconds budget(50);
    const std::string path = entry.fileURL.path();
    const auto links = entry.sourceLinks;
    const std::uint64_t prompt = ++formatAsked_;
    const auto answer = formats_->read(path, links, budget,
                                       [this, alive = liveness_.watch(), mainQueue = &mainQueue_,
                                        prompt](const std::optional<platform::AudioFormat>& format) {
                                           mainQueue->async([this, alive, prompt, format] {
                                               if (!alive.expired()) {
                                                   formatReadLate(prompt, format);
                                               }
                                           });
                                       });
    if (!answer.answered) {
        platform::logDebug(LogCategory::prompt, [&] { return "the header of " + path + " has not answered yet"; });
        return; // no render line until it does
    }
    const RenderSummary summary = renderFormatRead(path, links, answer.format);
    alert.informativeText = promptText(entry, queue_.size(), summary.line());
    alert.note = summary.caution;
}

RenderSummary BounceAlertController::renderFormatRead(const std::string& path, platform::FollowLinks links,
                                                      const std::optional<platform::AudioFormat>& format)
{
    shownRender_ = ShownRender{path, format, std::nullopt};
    if (format && format->decodable) {
        levels_->request(path, links, [this](const platform::AudioLevelResult& result) { levelMeasured(result); });
    }
    return shownRender_->summary();
}

void BounceAlertController::formatReadLate(std::uint64_t prompt, const std::optional<platform::AudioFormat>& format)
{
    if (prompt != formatAsked_ || !showing_ || !showingUpdates_) {
        return; // its prompt was answered
    }
    const RenderSummary summary = renderFormatRead(showing_->fileURL.path(), showing_->sourceLinks, format);
    platform::logDebug(LogCategory::prompt,
                       [&] { return "format of " + shownRender_->path + " read late: " + summary.line(); });
    showingUpdates_->setInformativeText(promptText(*showing_, queue_.size(), summary.line()));
    showingUpdates_->setNote(summary.caution);
}

void BounceAlertController::levelMeasured(const platform::AudioLevelResult& result)
{
    if (!shownRender_ || !showing_ || !showingUpdates_) {
        return;
    }
    shownRender_->level = result;
    const RenderSummary summary = shownRender_->summary();
    platform::logDebug(LogCategory::prompt, [&] {
        return "level of " + shownRender_->path + ": " + summary.line() + " " + summary.caution;
    });
    showingUpdates_->setInformativeText(promptText(*showing_, queue_.size(), summary.line()));
    showingUpdates_->setNote(summary.caution);
}

std::string BounceAlertController::renderLine() const
{
    return shownRender_ ? shownRender_->summary().line() : std::string();
}

void BounceAlertController::showNextIfIdle()
{
    if (stopped_ || isShowing_ || queue_.empty()) {
        return;
    }
    const BounceEntry entry = std::move(queue_.front());
    queue_.pop_front();
    isShowing_ = true;
    show(entry);
}

// Prompt

std::string BounceAlertController::promptText(const BounceEntry& entry, std::size_t waiting)
{
    return promptText(entry, waiting, {});
}

std::string BounceAlertController::promptText(const BounceEntry& entry, std::size_t waiting,
                                              const std::string& renderLine)
{
    std::string text = entry.fileURL.lastPathComponent() + "\nfrom " + entry.sourceFolder;
    if (!renderLine.empty()) {
        text += "\n" + renderLine;
    }
    if (waiting >= 1) {
        text += "\n\n+ " + std::to_string(waiting) + " more waiting";
    }
    return text;
}

platform::AlertContent BounceAlertController::bouncePrompt(const BounceEntry& entry, std::size_t waiting,
                                                           const std::vector<CorvenaFolder>& folders,
                                                           bool hasProjectsRoot,
                                                           const std::optional<platform::Image>& icon,
                                                           const std::vector<bool>& present)
{
    platform::AlertContent alert;
    alert.messageText = "Bounce detected";
    alert.informativeText = promptText(entry, waiting);
    alert.style = platform::AlertStyle::informational;
    alert.icon = icon;

    if (folders.empty() && !hasProjectsRoot) {
        alert.buttons = {"Open Preferences", "Skip"};
        return alert;
    }

    platform::PopUpAccessory list;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        list.items.push_back(destinationItemTitle(folders[i], i >= present.size() || present[i]));
    }
    list.items.emplace_back(newFolderItem);
    alert.accessory = std::move(list);

    if (waiting >= 1) {
        alert.buttons.push_back(std::string(addAllPrefix) + " (" + std::to_string(waiting + 1) + ")");
    }
    alert.buttons.insert(alert.buttons.end(), {"Add", "Skip", "Cancel"});
    return alert;
}

std::vector<bool> BounceAlertController::destinationsPresent(const std::vector<CorvenaFolder>& folders)
{
    // Looked at off the main thread, waited for a moment: a folder whose look has not answered
    // by then (a share that hangs) is listed as it is; its copy says what is wrong.
    constexpr std::chrono::milliseconds budget(50);
    std::vector<std::string> paths;
    for (const auto& folder : folders) {
        paths.push_back(folder.path);
    }
    std::vector<bool> present;
    for (const auto& found : destinations_.look(paths, budget)) {
        present.push_back(found.value_or(true));
    }
    return present;
}

std::string BounceAlertController::destinationItemTitle(const CorvenaFolder& folder, bool present)
{
    // A folder that is gone (its drive taken out, or moved) is still listed, so that the
    // positions of the others stay, but never as if it were there.
    return present ? folder.name : folder.name + " \u2014 Folder not found";
}

void BounceAlertController::show(const BounceEntry& entry)
{
    const AnsweredPrompt prompt = runPrompt(entry);
    isShowing_ = false;
    logAnswer(entry, prompt);
    if (!stopped_) {
        act(entry, prompt);
    }
    showNextSoon();
}

BounceAlertController::AnsweredPrompt BounceAlertController::runPrompt(const BounceEntry& entry)
{
    AnsweredPrompt prompt;
    prompt.folders = settings_.corvenaFolders();
    const bool hasProjectsRoot = settings_.projectsRootPath().has_value();
    platform::AlertContent alert = bouncePrompt(entry, queue_.size(), prompt.folders, hasProjectsRoot, appIcon_,
                                                destinationsPresent(prompt.folders));
    alert.updates = std::make_shared<platform::AlertTextUpdates>();
    showing_ = entry;
    showingUpdates_ = alert.updates;
    describeRender(entry, alert);

    platform::logDebug(LogCategory::prompt, [&] {
        const std::string render = renderLine();
        return "prompt shown for " + entry.fileURL.path() + " (" + std::to_string(queue_.size()) + " more waiting)"
            + (render.empty() ? "" : ": " + render);
    });
    application_.activateIgnoringOtherApps();
    const platform::AlertResponse response = alerts_.runModal(alert);
    if (levels_) {
        levels_->cancel();
    }
    ++formatAsked_;
    shownRender_.reset();
    showing_.reset();
    showingUpdates_.reset();

    // An answer outside the buttons (the window closed) counts as "Skip".
    const long position = response.response - platform::alertFirstButtonReturn;
    prompt.answer = position < 0 || position >= static_cast<long>(alert.buttons.size())
        ? std::string("Skip")
        : alert.buttons[static_cast<std::size_t>(position)];
    prompt.selectedItem = response.indexOfSelectedItem;
    return prompt;
}

void BounceAlertController::logAnswer(const BounceEntry& entry, const AnsweredPrompt& prompt)
{
    platform::logDebug(LogCategory::prompt, [&] {
        const int item = prompt.selectedItem;
        const bool named = item >= 0 && item < static_cast<int>(prompt.folders.size()) && prompt.answer != "Skip"
            && prompt.answer != "Cancel";
        return "prompt for " + entry.fileURL.path() + " answered \"" + prompt.answer + "\""
            + (named ? " with destination " + prompt.folders[static_cast<std::size_t>(item)].path : "");
    });
}

void BounceAlertController::act(const BounceEntry& entry, const AnsweredPrompt& prompt)
{
    if (prompt.answer == "Open Preferences") {
        notificationCenter_.post(platform::notifications::openPreferences);
        return;
    }
    if (prompt.answer == "Cancel") {
        queue_.clear();
        return;
    }
    if (prompt.answer == "Skip") {
        return;
    }
    const std::optional<CorvenaFolder> destination = destinationFor(prompt);
    if (!destination) {
        return; // the chooser was cancelled: this file is dropped, the others still wait
    }
    if (prompt.answer.starts_with(addAllPrefix)) {
        std::vector<BounceEntry> files{entry};
        files.insert(files.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        copyBatch(files, *destination);
    } else {
        copyFile(entry.fileURL, *destination, entry.offered, entry.sourceLinks);
    }
}

std::optional<CorvenaFolder> BounceAlertController::destinationFor(const AnsweredPrompt& prompt)
{
    const int selected = prompt.selectedItem;
    if (selected >= 0 && selected < static_cast<int>(prompt.folders.size())) {
        return prompt.folders[static_cast<std::size_t>(selected)];
    }
    return resolveNewFolder();
}

void BounceAlertController::showNextSoon()
{
    // Never from inside the prompt that just closed: each prompt opens in a turn of the main
    // queue of its own, so a long run of answers nests nothing, and neither does a quit that
    // closes every prompt as soon as it opens.
    mainQueue_.async(liveness_.guard([this] { showNextIfIdle(); }));
}

void BounceAlertController::stop()
{
    stopped_ = true;
    queue_.clear();
}

std::optional<CorvenaFolder> BounceAlertController::resolveNewFolder()
{
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.prompt = "Use This Folder";
    options.message = "Choose or create a folder for this Corvena project.";
    options.title = "Choose Project Folder";
    if (const auto& root = settings_.projectsRootPath()) {
        options.directoryURL = platform::FileUrl::fromPath(*root);
    }

    application_.activateIgnoringOtherApps();
    const platform::OpenPanelResult result = openPanels_.runModal(options);
    const auto chosen = result.url();
    if (result.response != platform::modalResponseOK || !chosen) {
        return std::nullopt;
    }

    CorvenaFolder folder{platform::Uuid::random(), chosen->lastPathComponent(), chosen->path()};
    const auto& configured = settings_.corvenaFolders();
    const bool known = std::any_of(configured.begin(), configured.end(),
                                   [&](const CorvenaFolder& existing) { return existing.path == folder.path; });
    if (!known) {
        settings_.addFolder(folder);
    }
    return folder;
}

// Copying

void BounceAlertController::Announcer::notify(const std::string& body, const std::string& fileToShow,
                                              const std::string& folderToShow) const
{
    userNotifications->add(
        {platform::Uuid::random().uuidString(), notificationTitle, body, true, fileToShow, folderToShow});
}

std::string BounceAlertController::batchNotificationBody(int copied, int skipped, const std::string& folderName,
                                                         int failed, const std::string& firstFailure)
{
    std::string body = std::to_string(copied) + " file" + (copied == 1 ? "" : "s") + arrow + folderName;
    if (skipped >= 1) {
        body += " (" + std::to_string(skipped) + " skipped \u2014 already existed)";
    }
    if (failed >= 1) {
        body += " (" + std::to_string(failed) + " failed \u2014 " + firstFailure + ")";
    }
    return body;
}

void BounceAlertController::copyFile(const platform::FileUrl& fileURL, const CorvenaFolder& folder,
                                     const std::optional<platform::FileVersion>& offered,
                                     platform::FollowLinks sourceLinks)
{
    const platform::FileUrl destURL =
        platform::FileUrl::fromPath(folder.path).appendingPathComponent(fileURL.lastPathComponent());
    platform::MainQueue* mainQueue = &mainQueue_;
    utilityQueue_.async([this, alive = liveness_.watch(), mainQueue, fileURL, destURL, folder, offered, sourceLinks] {
        const bool exists = platform::CopyDestination(folder.path).contains(destURL.lastPathComponent());
        mainQueue->async([this, alive, fileURL, destURL, folder, exists, offered, sourceLinks] {
            if (alive.expired()) {
                return;
            }
            if (exists) {
                confirmReplace(fileURL, destURL, folder, offered, sourceLinks);
            } else {
                performCopy(fileURL, destURL, folder, platform::CopyMode::createNew, offered, sourceLinks);
            }
        });
    });
}

void BounceAlertController::confirmReplace(const platform::FileUrl& fileURL, const platform::FileUrl& destURL,
                                           const CorvenaFolder& folder,
                                           const std::optional<platform::FileVersion>& offered,
                                           platform::FollowLinks sourceLinks)
{
    platform::AlertContent alert;
    alert.messageText = "Replace existing file?";
    alert.informativeText = fileURL.lastPathComponent() + " already exists in \"" + folder.name + "\".";
    alert.style = platform::AlertStyle::warning;
    alert.icon = appIcon_;
    alert.buttons = {"Replace", "Cancel"};
    if (alerts_.runModal(alert).response != platform::alertFirstButtonReturn) {
        return;
    }
    performCopy(fileURL, destURL, folder, platform::CopyMode::replaceExisting, offered, sourceLinks);
}

void BounceAlertController::performCopy(const platform::FileUrl& fileURL, const platform::FileUrl& destURL,
                                        const CorvenaFolder& folder, platform::CopyMode mode,
                                        const std::optional<platform::FileVersion>& offered,
                                        platform::FollowLinks sourceLinks)
{
    platform::MainQueue* mainQueue = &mainQueue_;
    utilityQueue_.async([this, alive = liveness_.watch(), mainQueue, announce = announcer(), ownCopies = ownCopies_,
                         fileURL, destURL, folder, mode, offered, sourceLinks] {
        // The folder is resolved once; the clean-up and the copy both work in the one found.
        const platform::CopyDestination destination(destURL.deletingLastPathComponent().path(), ownCopies);
        destination.removeAbandonedCopies();
        const auto started = std::chrono::steady_clock::now();
        const auto error = destination.copyIn(fileURL.path(), destURL.lastPathComponent(), mode, offered, sourceLinks);
        const std::string result = !error ? "copied"
            : error->sourceChanged        ? "not copied: it changed after it was offered"
                                          : "failed: " + error->description;
        platform::logDebug(LogCategory::copy, [&] {
            return fileURL.path() + arrow + destURL.path() + ": " + result + " in " + elapsedSince(started);
        });
        mainQueue->async(
            [this, alive,
             record = CopyRecord{fileURL.path(), destURL.path(), result, std::chrono::system_clock::now()}] {
                if (!alive.expired()) {
                    lastCopy_ = record;
                }
            });
        if (error) {
            mainQueue->async(
                [this, alive, fileURL, offered, changed = error->sourceChanged,
                 message = platform::copyFailureMessage(fileURL.lastPathComponent(), folder.name, *error)] {
                    if (alive.expired()) {
                        return;
                    }
                    if (changed) {
                        sourceChanged(fileURL, offered);
                    } else {
                        reportCopyFailure(message);
                    }
                });
            return;
        }
        const std::string fileName = fileURL.lastPathComponent();
        announce.notificationCenter->post(platform::notifications::bounceAdded,
                                          {{"file", fileName}, {"destination", folder.name}});
        announce.notify(fileName + arrow + folder.name, destURL.path());
    });
}

void BounceAlertController::reportCopyFailure(const std::string& message)
{
    platform::AlertContent alert;
    alert.messageText = "Copy failed";
    alert.informativeText = message;
    alerts_.runModal(alert);
}

void BounceAlertController::sourceChanged(const platform::FileUrl& fileURL,
                                          const std::optional<platform::FileVersion>& offered)
{
    // Not a failure the user needs to hear of: the file is offered again once it is finished.
    if (onSourceChanged) {
        onSourceChanged(fileURL, offered ? offered->size : -1);
    } else {
        present(fileURL, fileURL.deletingLastPathComponent().lastPathComponent());
    }
}

void BounceAlertController::copyBatch(const std::vector<BounceEntry>& files, const CorvenaFolder& folder)
{
    platform::MainQueue* mainQueue = &mainQueue_;
    utilityQueue_.async(
        [this, alive = liveness_.watch(), mainQueue, announce = announcer(), ownCopies = ownCopies_, files, folder] {
            // The folder is resolved once for the whole batch.
            const platform::CopyDestination destination(folder.path, ownCopies);
            destination.removeAbandonedCopies();
            const auto started = std::chrono::steady_clock::now();
            BatchTally tally = copyEach(destination, files);
            const std::string result = tally.summary(files.size());
            platform::logDebug(LogCategory::copy, [&] {
                return std::string("batch") + arrow + folder.path + ": " + result + " in " + elapsedSince(started);
            });
            const std::string source =
                files.size() == 1 ? files.front().fileURL.path() : std::to_string(files.size()) + " files";
            mainQueue->async(
                [this, alive, record = CopyRecord{source, folder.path, result, std::chrono::system_clock::now()}] {
                    if (!alive.expired()) {
                        lastCopy_ = record;
                    }
                });
            // How many were copied, so that the menu's last-added line can name the batch.
            announce.notificationCenter->post(platform::notifications::bounceAdded,
                                              {{"destination", folder.name}, {"count", std::int64_t{tally.copied}}});
            announce.notify(
                batchNotificationBody(tally.copied, tally.skipped, folder.name, tally.failed, tally.firstFailure), {},
                folder.path);
            if (!tally.changed.empty()) {
                mainQueue->async([this, alive, changed = std::move(tally.changed)] {
                    if (alive.expired()) {
                        return;
                    }
                    for (const auto& entry : changed) {
                        sourceChanged(entry.fileURL, entry.offered);
                    }
                });
            }
        });
}

BounceAlertController::BatchTally BounceAlertController::copyEach(const platform::CopyDestination& destination,
                                                                  const std::vector<BounceEntry>& files)
{
    BatchTally tally;
    for (const auto& entry : files) {
        const auto name = entry.fileURL.lastPathComponent();
        if (destination.contains(name)) {
            ++tally.skipped;
            continue;
        }
        const auto error = destination.copyIn(entry.fileURL.path(), name, platform::CopyMode::createNew, entry.offered,
                                              entry.sourceLinks);
        if (!error) {
            ++tally.copied;
        } else if (error->sourceChanged) {
            tally.changed.push_back(entry); // neither copied nor skipped: it comes back once finished
        } else if (error->code == std::errc::file_exists) {
            ++tally.skipped; // it appeared while this one was copied
        } else if (tally.failed++ == 0) {
            tally.firstFailure = platform::copyProblemText(
                error->problem, platform::fileSystemLimits(error->fileSystem), error->forbiddenCharacters);
        }
    }
    return tally;
}

std::string BounceAlertController::BatchTally::summary(std::size_t files) const
{
    return std::to_string(copied) + " of " + std::to_string(files) + " copied, " + std::to_string(skipped)
        + " skipped, " + std::to_string(changed.size()) + " changed after they were offered";
}

void PrintTo(const BounceEntry& entry, std::ostream* os)
{
    *os << "BounceEntry{";
    platform::PrintTo(entry.fileURL, os);
    *os << " in " << std::quoted(entry.sourceFolder) << ", offered ";
    if (entry.offered) {
        platform::PrintTo(*entry.offered, os);
    } else {
        *os << "none";
    }
    switch (entry.sourceLinks) {
    case platform::FollowLinks::none:
        *os << ", no links";
        break;
    case platform::FollowLinks::ownAtEnd:
        *os << ", own links at the end";
        break;
    case platform::FollowLinks::ownThroughout:
        *os << ", own links throughout";
        break;
    }
    *os << "}";
}

} // namespace cc
