#include "CorvenaConnect/AppDelegate.h"

#include "CorvenaConnect/BounceAlertController.h"
#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/MenuBarManager.h"
#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SettingsStore.h"
#include "CorvenaConnect/StatusReport.h"
#include "CorvenaConnect/UpdateChecker.h"
#include "Platform/Log.h"
#include "Platform/Platform.h"

namespace cc {

AppDelegate::Components AppDelegate::sharedComponents()
{
    auto& platform = platform::current();
    return {
        *platform.application,
        *platform.bundle,
        []() -> std::unique_ptr<MenuBarManager> {
            auto components = MenuBarManager::sharedComponents();
            return components ? std::make_unique<MenuBarManager>(std::move(*components)) : nullptr;
        },
        []() -> SessionTracker& { return SessionTracker::shared(); },
        []() -> BounceWatcher& { return BounceWatcher::shared(); },
        []() -> SettingsStore& { return SettingsStore::shared(); },
        []() -> BounceAlertController& { return BounceAlertController::shared(); },
        []() -> UpdateChecker& { return UpdateChecker::shared(); },
        ServiceProvider::sharedComponents(),
        [] { return platform::current().userDefaults->location(); },
    };
}

namespace {

// `reach`, noting in `reached` the controller it gives.
std::function<BounceAlertController&()> noting(std::function<BounceAlertController&()> reach,
                                               const std::shared_ptr<BounceAlertController*>& reached)
{
    return [reach = std::move(reach), reached]() -> BounceAlertController& {
        BounceAlertController& controller = reach();
        *reached = &controller;
        return controller;
    };
}

} // namespace

AppDelegate::AppDelegate(Components components)
    : components_(notingPromptQueue(std::move(components), promptQueue_)), serviceProvider_(components_.services)
{
}

AppDelegate::Components AppDelegate::notingPromptQueue(Components components,
                                                       const std::shared_ptr<BounceAlertController*>& reached)
{
    // The prompt queue comes into being at its first use (a bounce, or the add-to service); at
    // the end it is stopped only if it exists.
    components.bounceAlertController = noting(std::move(components.bounceAlertController), reached);
    components.services.bounceAlertController = noting(std::move(components.services.bounceAlertController), reached);
    return components;
}

void AppDelegate::applicationDidFinishLaunching()
{
    components_.application.setServicesProvider(&serviceProvider_);
    components_.application.setInstanceRequestHandler(this);

    setApplicationIcon();

    // The status item, its menu and the observers of `openPreferences` and `bounceAdded`.
    menuBarManager_ = components_.makeMenuBarManager();

    // The session observer: restart watching with each new session folder (and the DAW it is
    // a session of) and the always-watch path as it is at that moment.
    auto components = components_;
    components_.sessionTracker().addObserver([components](const std::optional<platform::FileUrl>& folder) {
        components.bounceWatcher().update(folder, components.settingsStore().alwaysWatchPath(),
                                          components.sessionTracker().currentSessionDaw());
    });
    // And the menu's session line, shown by panels that draw the menu before they ask for it.
    components_.sessionTracker().addObserver([this](const std::optional<platform::FileUrl>&) {
        if (menuBarManager_) {
            menuBarManager_->sessionChanged();
        }
    });

    // The bounce hand-off: completed bounces go to the prompt queue, unchanged; those that
    // finished in the same poll round together, so the first prompt counts the others. A bounce
    // that changed before it could be copied goes back to the watcher's wait (installed with
    // the first bounce, as the prompt queue comes into being only then).
    components_.bounceWatcher().onBouncesDetected = [components](const std::vector<BounceWatcher::Bounce>& bounces) {
        auto& controller = components.bounceAlertController();
        if (!controller.onSourceChanged) {
            controller.onSourceChanged = [components](const platform::FileUrl& changed, std::int64_t offeredSize) {
                components.bounceWatcher().waitAgain(changed, offeredSize);
            };
        }
        std::vector<BounceEntry> entries;
        entries.reserve(bounces.size());
        for (const auto& bounce : bounces) {
            entries.push_back({bounce.fileURL, bounce.folderName, std::nullopt});
        }
        controller.presentBatch(std::move(entries));
    };

    components_.sessionTracker().start();

    // The first lookup answers through the main queue, after this sequence: for now only the
    // always-watch folder (if any) is watched, and the observer adds the session folder.
    const auto sessionFolder = components_.sessionTracker().currentSessionFolder();
    components_.bounceWatcher().update(sessionFolder, components_.settingsStore().alwaysWatchPath(),
                                       components_.sessionTracker().currentSessionDaw());

    components_.updateChecker().checkForUpdatesIfNeeded();
}

void AppDelegate::applicationWillTerminate()
{
    components_.sessionTracker().stop();
    components_.bounceWatcher().stop();
    if (*promptQueue_ != nullptr) {
        (*promptQueue_)->stop();
    }
}

std::string AppDelegate::statusReport()
{
    const StatusSources sources{
        components_.sessionTracker(),
        components_.bounceWatcher(),
        components_.bounceAlertController(),
        components_.updateChecker(),
        components_.bundle.infoString("CFBundleShortVersionString").value_or(""),
        components_.settingsLocation ? components_.settingsLocation() : std::string(),
        platform::logDestination(),
    };
    return cc::statusReport(sources).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppDelegate::showPreferences()
{
    // The menu bar controller opens the window and brings the app (or a prompt that is up) to
    // the front.
    components_.services.notificationCenter.post(platform::notifications::openPreferences);
}

void AppDelegate::setApplicationIcon()
{
    const auto path = components_.bundle.pathForResource("AppIcon", "icns");
    if (!path) {
        return;
    }
    if (components_.bundle.imageWithContentsOfFile(*path)) {
        components_.application.setApplicationIconImage(*path);
    }
}

AppDelegate::~AppDelegate() = default;

} // namespace cc
