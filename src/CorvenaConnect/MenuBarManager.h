#pragma once

#include "CorvenaConnect/PreferencesView.h"
#include "Platform/Application.h"
#include "Platform/Portable/Liveness.h"
#include "Platform/MainQueue.h"
#include "Platform/Portable/NotificationCenter.h"
#include "Platform/StatusItem.h"
#include "Platform/ViewTree.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cc {

class SessionTracker;
class UpdateChecker;

// The application's permanent presence: the status item and its menu, which shows the
// session being watched and the last file added, and leads to the preferences window, an
// update check and quitting. Owns the preferences window, which `openPreferences` (the menu
// row or the in-process notification) shows. With no tray on the desktop the window opens at
// start instead, with a Quit button; when a tray appears later the window makes way for the
// icon, and comes back when the tray goes. Main thread only, except `handleBounceAdded`.
class MenuBarManager {
public:
    using PreferencesViewFactory = std::function<std::unique_ptr<PreferencesView>(const PreferencesView::Options&)>;

    // What the manager reaches. The tracker, the update checker and the preferences view are
    // reached only when first needed (a menu opening, a row chosen, a first window), so making
    // the manager creates none of them.
    struct Components {
        platform::StatusBar& statusBar;
        platform::WindowFactory& windows;
        platform::Application& application;
        platform::MainQueue& mainQueue;
        platform::NotificationCenter& notificationCenter;
        std::function<SessionTracker&()> sessionTracker;
        std::function<UpdateChecker&()> updateChecker;
        PreferencesViewFactory makePreferencesView;
        // The user's very first start: the window opens once, to show what to set up (the
        // icon alone says nothing).
        bool firstLaunch = false;
    };

    static constexpr const char* windowTitle = "Corvena Connect";

    // Over the installed platform and the shared components; absent when the platform has no
    // status bar or no windows to show.
    static std::optional<Components> sharedComponents();

    // Installs the status item and its menu and observes `openPreferences` and `bounceAdded`.
    explicit MenuBarManager(Components components);
    ~MenuBarManager();
    MenuBarManager(const MenuBarManager&) = delete;
    MenuBarManager& operator=(const MenuBarManager&) = delete;

    // Refreshes the session line and the last-added line; called before every opening.
    void menuWillOpen();
    // Shows the session now open in the session line; called at each change of the session,
    // so that a menu a panel keeps (and draws before asking) is right while it is closed too.
    void sessionChanged();
    // Observer of `bounceAdded`, on the posting (copy worker) thread: the new last-added line
    // is handed to the main thread.
    void handleBounceAdded(const platform::UserInfo& userInfo);
    // Shows the one preferences window, creating it at the first call, in front.
    void openPreferences();
    void checkForUpdates();

    // Main thread.
    const std::optional<std::string>& lastCopied() const { return lastCopied_; }
    // The last-added line for a `bounceAdded` user info; absent when "file" or "destination"
    // is missing or not text (a batch copy names no file).
    static std::optional<std::string> lastAddedLine(const platform::UserInfo& userInfo);

private:
    void showLastAdded();
    // The work of `handleBounceAdded`, given only what is safe to use off the main thread.
    static void forwardBounceAdded(MenuBarManager* manager, std::weak_ptr<const void> alive,
                                   platform::MainQueue& mainQueue, const platform::UserInfo& userInfo);
    void buildMenu();
    void render();
    void scheduleRender();

    Components components_;
    void trayAvailabilityChanged();

    bool trayAvailable_;
    // The window opened because there was no tray, and not since by the user.
    bool openedForNoTray_ = false;
    std::unique_ptr<platform::StatusItem> statusItem_;
    platform::MenuItem* sessionMenuItem_ = nullptr;
    platform::MenuItem* lastCopiedMenuItem_ = nullptr;
    std::optional<std::string> lastCopied_;
    // The view goes after the window that holds its tree.
    std::unique_ptr<PreferencesView> preferencesView_;
    std::unique_ptr<platform::Window> preferencesWindow_;
    bool renderPending_ = false;
    std::vector<platform::NotificationCenter::Token> observers_;
    platform::Liveness liveness_;
};

} // namespace cc
