#pragma once

#include "Platform/Alert.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/EventStream.h"
#include "Platform/FileWriterCheck.h"
#include "Platform/HostPaths.h"
#include "Platform/KeyboardShortcutSettings.h"
#include "Platform/LoginItem.h"
#include "Platform/MainQueue.h"
#include "Platform/Portable/NotificationCenter.h"
#include "Platform/OpenPanel.h"
#include "Platform/Portable/OwnCopies.h"
#include "Platform/Progress.h"
#include "Platform/RenderInspector.h"
#include "Platform/StatusItem.h"
#include "Platform/UrlSession.h"
#include "Platform/UserDefaults.h"
#include "Platform/UserNotifications.h"
#include "Platform/ViewTree.h"
#include "Platform/WorkQueue.h"
#include "Platform/Workspace.h"

#include <memory>

namespace cc::platform {

// The platform the process runs on: one implementation of each interface. `main` installs
// it once, before any component's `shared()` is first used; the shared components are built
// from it.
struct Platform {
    std::unique_ptr<Application> application;
    std::unique_ptr<MainQueue> mainQueue;
    std::unique_ptr<WorkQueue> utilityQueue;
    // The open-session lookups, on threads of their own: a lookup that waits (on lsof, on a
    // DAW's files) never holds up the copies and writer checks of the utility queue.
    std::unique_ptr<WorkQueue> sessionLookupQueue;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UserDefaults> userDefaults;
    std::unique_ptr<EventStreamFactory> eventStreams;
    std::unique_ptr<FileWriterCheck> fileWriters;
    std::unique_ptr<Bundle> bundle;
    std::unique_ptr<AlertPresenter> alerts;
    std::unique_ptr<OpenPanelPresenter> openPanels;
    std::unique_ptr<ProgressPresenter> progress;
    std::unique_ptr<UserNotificationCenter> userNotifications;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<UrlSession> urlSession;
    std::unique_ptr<StatusBar> statusBar;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<WindowFactory> windows;
    std::unique_ptr<HostPaths> hostPaths; // may be absent: paths are taken as they are
    std::unique_ptr<KeyboardShortcutSettings> keyboardShortcutSettings;
    std::unique_ptr<RenderInspector> renderInspector; // may be absent: prompts then say nothing of the format
    // The copies the process makes, told by the components that copy, known by the watcher.
    std::unique_ptr<OwnCopies> ownCopies = std::make_unique<OwnCopies>();
    // No settings of this user existed when the process started: its very first start.
    bool firstLaunch = false;
};

// Installs the process's platform. Called once, by `main`.
void install(std::unique_ptr<Platform> platform);
// The installed platform; aborts when none was installed.
Platform& current();

} // namespace cc::platform
