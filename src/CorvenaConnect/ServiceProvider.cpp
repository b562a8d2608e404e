#include "CorvenaConnect/ServiceProvider.h"

#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Platform.h"
#include "Platform/Portable/TextCase.h"

#include <memory>

namespace cc {

namespace {

bool isAudio(const platform::FileUrl& url)
{
    return BounceWatcher::audioExtensions().count(platform::asciiLowercase(url.pathExtension())) != 0;
}

} // namespace

ServiceProvider::Components ServiceProvider::sharedComponents()
{
    auto& platform = platform::current();
    Components components{
        []() -> SettingsStore& { return SettingsStore::shared(); },
        []() -> BounceAlertController& { return BounceAlertController::shared(); },
        *platform.alerts,
        *platform.application,
        platform::NotificationCenter::defaultCenter(),
        *platform.userNotifications,
        *platform.urlOpener,
        *platform.progress,
        *platform.utilityQueue,
        *platform.mainQueue,
    };
    // The playlist's copies are the app's own too: its folder may lie inside a watched one.
    components.copyFile = copyingWithoutReplacing(*platform.ownCopies);
    return components;
}

ServiceProvider::ServiceProvider(Components components) : components_(std::move(components))
{
}

void ServiceProvider::performService(const std::string& selector, const platform::Pasteboard& pasteboard,
                                     const std::string& userData, std::optional<std::string>& error)
{
    if (selector == addToCorvenaSelector) {
        addToCorvena(pasteboard, userData, error);
    } else if (selector == createCorvenaPlaylistSelector) {
        createCorvenaPlaylist(pasteboard, userData, error);
    } else {
        // Not one of ours: never answer it as if it had been done.
        error = "Unknown service \"" + selector + "\".";
    }
}

std::vector<std::string> ServiceProvider::selection(const platform::Pasteboard& pasteboard)
{
    auto list = pasteboard.propertyListForType(platform::filenamesPboardType);
    if (auto* paths = std::get_if<std::vector<std::string>>(&list)) {
        return std::move(*paths);
    }
    return {};
}

void ServiceProvider::walkSelection(
    const std::vector<std::string>& selection, const platform::FileQueries& files,
    const std::function<void(const platform::FileUrl& folder)>& folderReached,
    const std::function<void(platform::FileUrl file, std::string folderName)>& audioFound,
    platform::ProgressMonitor* monitor)
{
    for (const auto& path : selection) {
        if (monitor != nullptr) {
            if (monitor->isCancelled()) {
                return;
            }
            monitor->advance();
        }
        const auto url = platform::FileUrl::fromPath(path);
        switch (files.kindOfItem(path)) {
        case platform::ItemKind::none:
        case platform::ItemKind::linkOfAnotherUser:
            break;
        case platform::ItemKind::directory: {
            folderReached(url);
            const auto folderName = url.lastPathComponent();
            // A folder that cannot be listed (or is gone by now) holds nothing for the walk; a
            // link another user planted in it is not listed.
            const auto entries = files.contentsOfDirectory(path).value_or(std::vector<std::string>{});
            for (const auto& entry : entries) {
                auto entryURL = platform::FileUrl::fromPath(entry);
                if (isAudio(entryURL)) {
                    audioFound(std::move(entryURL), folderName);
                }
            }
            break;
        }
        case platform::ItemKind::other:
            if (isAudio(url)) {
                audioFound(url, url.deletingLastPathComponent().lastPathComponent());
            }
            break;
        }
    }
}

ServiceProvider::CollectedAudio ServiceProvider::collectAudioFiles(const std::vector<std::string>& selection,
                                                                   const platform::FileQueries& files,
                                                                   platform::ProgressMonitor* monitor)
{
    CollectedAudio result;
    std::optional<std::string> defaultName;
    walkSelection(
        selection, files,
        [&](const platform::FileUrl& folder) {
            if (!defaultName) {
                defaultName = folder.lastPathComponent();
            }
        },
        [&](platform::FileUrl file, std::string folderName) {
            // A file chosen by itself names its parent folder; one found in a selected
            // folder arrives after that folder has chosen.
            if (!defaultName) {
                defaultName = std::move(folderName);
            }
            result.files.push_back(std::move(file));
        },
        monitor);
    result.defaultName = defaultName.value_or("New Playlist");
    return result;
}

std::vector<BounceEntry> ServiceProvider::collectBounceEntries(const std::vector<std::string>& selection,
                                                               const platform::FileQueries& files,
                                                               platform::ProgressMonitor* monitor)
{
    std::vector<BounceEntry> entries;
    walkSelection(
        selection, files, [](const platform::FileUrl&) {},
        [&](platform::FileUrl file, std::string folderName) {
            entries.push_back({std::move(file), std::move(folderName), std::nullopt, platform::FollowLinks::ownAtEnd});
        },
        monitor);
    return entries;
}

bool ServiceProvider::walkOffMainThread(std::size_t items, std::function<void(platform::ProgressMonitor& monitor)> walk)
{
    // Shared with the job: the walk's results are read only once the monitor says it finished.
    auto monitor = std::make_shared<platform::ProgressMonitor>(items);
    components_.utilityQueue.async([monitor, walk = std::move(walk)] {
        walk(*monitor);
        monitor->finish();
    });
    platform::ProgressContent content;
    content.messageText = "Finding audio files";
    content.informativeText =
        "Looking through " + std::to_string(items) + " selected item" + (items == 1 ? "" : "s") + "\u2026";
    components_.progress.runUntilFinished(content, *monitor);
    return !monitor->isCancelled();
}

platform::FileUrl ServiceProvider::uniqueDestination(const std::string& name, const platform::FileUrl& folder)
{
    auto candidate = folder.appendingPathComponent(name);
    // A dangling link counts as taken as well: a folder cannot be created under its name.
    for (long counter = 2; platform::itemExists(candidate.path()); ++counter) {
        candidate = folder.appendingPathComponent(name + " " + std::to_string(counter));
    }
    return candidate;
}

void ServiceProvider::addToCorvena(const platform::Pasteboard& pasteboard, const std::string& /*userData*/,
                                   std::optional<std::string>& error)
{
    const auto paths = selection(pasteboard);
    if (paths.empty()) {
        error = noSelectionMessage;
        return;
    }
    auto found = std::make_shared<std::vector<BounceEntry>>();
    if (!walkOffMainThread(paths.size(), [found, paths, files = components_.files](platform::ProgressMonitor& monitor) {
            *found = collectBounceEntries(paths, *files, &monitor);
        })) {
        return; // cancelled by the user
    }
    auto entries = std::move(*found);
    if (entries.empty()) {
        error = noAudioMessage;
        return;
    }
    // Its first use creates the prompt queue, which asks for notification permission.
    components_.bounceAlertController().presentBatch(std::move(entries));
}

} // namespace cc
