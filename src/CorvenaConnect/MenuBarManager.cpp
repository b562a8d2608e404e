#include "CorvenaConnect/MenuBarManager.h"

#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/UpdateChecker.h"
#include "Platform/Platform.h"

namespace cc {

using platform::ColoredRun;
using platform::TitleColor;

std::optional<MenuBarManager::Components> MenuBarManager::sharedComponents()
{
    auto& installed = platform::current();
    if (!installed.statusBar || !installed.windows || !installed.loginItem || !installed.openPanels
        || !installed.keyboardShortcutSettings) {
        return std::nullopt;
    }
    return Components{
        *installed.statusBar,
        *installed.windows,
        *installed.application,
        *installed.mainQueue,
        platform::NotificationCenter::defaultCenter(),
        []() -> SessionTracker& { return SessionTracker::shared(); },
        []() -> UpdateChecker& { return UpdateChecker::shared(); },
        [](const PreferencesView::Options& options) { return PreferencesView::makeShared(options); },
        installed.firstLaunch,
    };
}

MenuBarManager::MenuBarManager(Components components)
    : components_(std::move(components)), trayAvailable_(components_.statusBar.isAvailable())
{
    statusItem_ = components_.statusBar.makeStatusItem();
    // The panel tints the symbol to suit its colours; without it the item has no image.
    statusItem_->setSymbolImage("waveform.circle", "Corvena Connect");
    buildMenu();

    auto& center = components_.notificationCenter;
    observers_.push_back(center.addObserver(platform::notifications::openPreferences, [open = liveness_.guard([this] {
                                                openPreferences();
                                            })](const platform::UserInfo&) { open(); }));
    // Posted from a copy worker thread: the observer holds what it needs by value, and the
    // manager is touched only on the main thread, after checking that it still exists.
    observers_.push_back(center.addObserver(
        platform::notifications::bounceAdded,
        [this, alive = liveness_.watch(), queue = &components_.mainQueue](const platform::UserInfo& userInfo) {
            forwardBounceAdded(this, alive, *queue, userInfo);
        }));

    // Nobody would see the menu: the window opens instead, once start-up is over (so that
    // the components it shows come into being in their usual order). So it does at the very
    // first start, to show what there is to set up.
    if (trayAvailable_ && components_.firstLaunch) {
        components_.mainQueue.async(liveness_.guard([this] { openPreferences(); }));
    } else if (!trayAvailable_) {
        components_.mainQueue.async(liveness_.guard([this] {
            if (!trayAvailable_) {
                openPreferences();
                openedForNoTray_ = true;
            }
        }));
    }
    components_.statusBar.setAvailabilityHandler(liveness_.guard([this] { trayAvailabilityChanged(); }));
}

void MenuBarManager::trayAvailabilityChanged()
{
    const bool available = components_.statusBar.isAvailable();
    if (available == trayAvailable_) {
        return;
    }
    trayAvailable_ = available;
    // The window says whether there is a tray (its notice, its Quit button): its view is made
    // anew for the next drawing.
    const bool open = preferencesWindow_ && preferencesWindow_->isVisible();
    if (preferencesWindow_) {
        preferencesView_ = components_.makePreferencesView({.noTray = !trayAvailable_});
        preferencesView_->setChangeHandler([this] { scheduleRender(); });
        render();
    }
    if (available) {
        // The icon takes over from a window that stood in for it.
        if (open && openedForNoTray_) {
            preferencesWindow_->orderOut();
        }
        openedForNoTray_ = false;
    } else if (!open) {
        openPreferences();
        openedForNoTray_ = true;
    }
}

MenuBarManager::~MenuBarManager()
{
    for (const auto token : observers_) {
        components_.notificationCenter.removeObserver(token);
    }
}

void MenuBarManager::buildMenu()
{
    auto& menu = statusItem_->menu();
    sessionMenuItem_ = &menu.addItem("No session detected", "", {});
    sessionMenuItem_->setEnabled(false);
    lastCopiedMenuItem_ = &menu.addItem("", "", {});
    lastCopiedMenuItem_->setEnabled(false);
    lastCopiedMenuItem_->setHidden(true);
    menu.addSeparator();
    menu.addItem("Preferences…", ",", liveness_.guard([this] { openPreferences(); }));
    menu.addItem("Check for Updates…", "", liveness_.guard([this] { checkForUpdates(); }));
    menu.addSeparator();
    menu.addItem("Quit Corvena Connect", "q", liveness_.guard([this] { components_.application.terminate(); }));
    menu.setWillOpenHandler(liveness_.guard([this] { menuWillOpen(); }));
}

void MenuBarManager::menuWillOpen()
{
    sessionChanged();
    showLastAdded();
}

void MenuBarManager::sessionChanged()
{
    if (const auto& folder = components_.sessionTracker().currentSessionFolder()) {
        const auto name = folder->lastPathComponent();
        sessionMenuItem_->setAttributedTitle(
            {ColoredRun{"● ", TitleColor::systemGreen}, ColoredRun{name, TitleColor::menu}});
    } else {
        sessionMenuItem_->setAttributedTitle(
            {ColoredRun{"○ ", TitleColor::secondaryLabel}, ColoredRun{"No session detected", TitleColor::menu}});
    }
}

void MenuBarManager::showLastAdded()
{
    if (lastCopied_) {
        lastCopiedMenuItem_->setTitle(*lastCopied_);
    }
    lastCopiedMenuItem_->setHidden(!lastCopied_);
}

std::optional<std::string> MenuBarManager::lastAddedLine(const platform::UserInfo& userInfo)
{
    const auto text = [&userInfo](const char* key) -> const std::string* {
        const auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::get_if<std::string>(&it->second);
    };
    const auto* destination = text("destination");
    if (!destination) {
        return std::nullopt;
    }
    if (const auto* file = text("file")) {
        return "Last added: " + *file + " → " + *destination;
    }
    // A batch gives how many it copied; one that copied nothing leaves the line as it was.
    const auto count = userInfo.find("count");
    const auto* copied = count == userInfo.end() ? nullptr : std::get_if<std::int64_t>(&count->second);
    if (!copied || *copied < 1) {
        return std::nullopt;
    }
    return "Last added: " + std::to_string(*copied) + (*copied == 1 ? " file" : " files") + " → " + *destination;
}

void MenuBarManager::handleBounceAdded(const platform::UserInfo& userInfo)
{
    forwardBounceAdded(this, liveness_.watch(), components_.mainQueue, userInfo);
}

void MenuBarManager::forwardBounceAdded(MenuBarManager* manager, std::weak_ptr<const void> alive,
                                        platform::MainQueue& mainQueue, const platform::UserInfo& userInfo)
{
    auto line = lastAddedLine(userInfo);
    if (!line) {
        return;
    }
    mainQueue.async([manager, alive = std::move(alive), line = std::move(*line)] {
        if (!alive.expired()) {
            manager->lastCopied_ = line;
            manager->showLastAdded();
        }
    });
}

void MenuBarManager::openPreferences()
{
    openedForNoTray_ = false;
    if (!preferencesWindow_) {
        preferencesView_ = components_.makePreferencesView({.noTray = !trayAvailable_});
        preferencesView_->setChangeHandler([this] { scheduleRender(); });
        preferencesWindow_ = components_.windows.makeWindow(windowTitle);
        preferencesWindow_->setContent(preferencesView_->body());
        preferencesWindow_->center();
    } else {
        // Each opening draws afresh, so a folder gone from disk shows as missing.
        render();
    }
    preferencesWindow_->makeKeyAndOrderFront();
    components_.application.activateIgnoringOtherApps();
}

void MenuBarManager::checkForUpdates()
{
    components_.updateChecker().check(false);
}

void MenuBarManager::render()
{
    renderPending_ = false;
    preferencesWindow_->setContent(preferencesView_->body());
}

void MenuBarManager::scheduleRender()
{
    // Change notices come in bursts (three folders added in one panel) and from within the
    // window's own actions: one redraw follows, on the next turn of the main queue, and none
    // while the window is hidden (the next opening draws).
    if (renderPending_) {
        return;
    }
    renderPending_ = true;
    components_.mainQueue.async(liveness_.guard([this] {
        if (!renderPending_) {
            return;
        }
        renderPending_ = false;
        if (preferencesWindow_ && preferencesWindow_->isVisible()) {
            render();
        }
    }));
}

} // namespace cc
