#pragma once

#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/MenuBarManager.h"
#include "CorvenaConnect/PreferencesView.h"
#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SessionTrackerObservable.h"
#include "CorvenaConnect/SettingsStore.h"
#include "CorvenaConnect/UpdateChecker.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/FakeLoginItem.h"
#include "Doubles/FakeStatusBar.h"
#include "Doubles/FakeWindows.h"
#include "Doubles/FakeWorkspace.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Doubles/RecordingKeyboardShortcutSettings.h"
#include "Doubles/RecordingUrlOpener.h"
#include "Doubles/ScriptedUrlSession.h"
#include "Doubles/ScriptedUser.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace cc::testing_menu {

// The tray menu controller and the preferences window over doubles, with the real store,
// tracker, watcher, session bridge and update checker behind them. The home directory is a
// folder of the test's own.
struct MenuBarFixture : ::testing::Test {
    doubles::ManualClock clock;
    doubles::ManualMainQueue mainQueue{clock};
    doubles::ManualWorkQueue utilityQueue;
    doubles::InMemoryUserDefaults defaults;
    doubles::FakeApplication application;
    doubles::FakeBundle bundle;
    doubles::FakeWorkspace workspace;
    doubles::FakeEventStreams streams;
    doubles::ScriptedUser user;
    doubles::ScriptedUrlSession urlSession;
    doubles::RecordingUrlOpener urlOpener;
    platform::NotificationCenter center;
    doubles::FakeStatusBar statusBar;
    doubles::FakeWindowFactory windows;
    doubles::FakeLoginItem loginItem;
    doubles::RecordingKeyboardShortcutSettings shortcutSettings;
    testsupport::TempDir dir;
    const std::string home = dir.makeDir("home").string();

    std::optional<platform::FileUrl> sessionFound; // what the next lookups answer
    int lookups = 0;
    int trackerUses = 0;
    int viewsMade = 0;

    SettingsStore store{defaults};
    SessionTracker tracker{mainQueue, utilityQueue, workspace, [this](const std::vector<DawProcess>&) {
                               ++lookups;
                               return sessionFound;
                           }};
    BounceWatcher watcher{{mainQueue, clock, streams, BounceWatcher::settingsOf(store)}};
    UpdateChecker updates{defaults, urlSession, mainQueue, user, application, urlOpener, bundle, clock};
    std::unique_ptr<SessionTrackerObservable> bridge;
    std::unique_ptr<MenuBarManager> manager;

    MenuBarManager::Components components()
    {
        return {
            statusBar,
            windows,
            application,
            mainQueue,
            center,
            [this]() -> SessionTracker& {
                ++trackerUses;
                return tracker;
            },
            [this]() -> UpdateChecker& { return updates; },
            [this](const PreferencesView::Options& options) {
                ++viewsMade;
                // Building the view is what first creates the bridge.
                if (!bridge) {
                    bridge = std::make_unique<SessionTrackerObservable>(tracker, mainQueue);
                }
                // The looks at the folders run at once, their answers on the manual main queue.
                return std::make_unique<PreferencesView>(
                    PreferencesView::Components{store, *bridge, tracker, watcher, loginItem, user, shortcutSettings,
                                                application, mainQueue, home, [](platform::Job look) { look(); }},
                    options);
            },
        };
    }

    MenuBarManager& makeManager()
    {
        manager = std::make_unique<MenuBarManager>(components());
        return *manager;
    }

    doubles::FakeStatusBar::Menu& menu() { return statusBar.item().fakeMenu(); }

    // Opens the preferences window from the menu and lets queued work run.
    doubles::FakeWindow& openWindow()
    {
        if (!manager) {
            makeManager();
        }
        menu().choose("Preferences…");
        mainQueue.runUntilIdle();
        return windows.last();
    }
    const platform::ViewNode& tree() { return windows.last().content; }

    // Lets the lookups started so far finish and their answers (and the redraws they cause)
    // run on the main queue.
    void finishLookups()
    {
        while (utilityQueue.pendingCount() > 0) {
            utilityQueue.runAll();
            mainQueue.runUntilIdle();
        }
        mainQueue.runUntilIdle();
    }

    // The tracker finds `folder` (or loses the session) at its next lookup.
    void sessionBecomes(std::optional<platform::FileUrl> folder)
    {
        sessionFound = std::move(folder);
        tracker.forceRefresh();
        finishLookups();
    }
};

} // namespace cc::testing_menu
