#include "Platform/Linux/LinuxPlatform.h"

#include "Platform/Linux/Desktop/DBusUserNotificationCenter.h"
#include "Platform/Linux/Desktop/DesktopKeyboardShortcutSettings.h"
#include "Platform/Linux/Desktop/QtStatusBar.h"
#include "Platform/Linux/Desktop/QtWindow.h"
#include "Platform/Linux/Files/InotifyEventStream.h"
#include "Platform/Linux/Desktop/LinuxBundle.h"
#include "Platform/Linux/Processes/DocumentPortalPaths.h"
#include "Platform/Linux/Processes/ProcFileWriterCheck.h"
#include "Platform/Linux/Processes/ProcWorkspace.h"
#include "Platform/Linux/Desktop/QSettingsUserDefaults.h"
#include "Platform/Linux/Desktop/QtAlertPresenter.h"
#include "Platform/Linux/QtApplication.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Platform/Linux/Desktop/QtOpenPanelPresenter.h"
#include "Platform/Linux/Desktop/QtProgressPresenter.h"
#include "Platform/Linux/Desktop/ProcessUrlSession.h"
#include "Platform/Linux/Desktop/XdgAutostartLoginItem.h"
#include "Platform/Linux/Desktop/XdgUrlOpener.h"
#include "Platform/Portable/ThreadPool.h"

#include <filesystem>
#include <system_error>

namespace cc::platform::linux_backend {

std::unique_ptr<Platform> makeLinuxPlatform(std::unique_ptr<QtApplication> application)
{
    auto platform = std::make_unique<Platform>();
    platform->application = std::move(application);
    platform->mainQueue = std::make_unique<QtMainQueue>();
    platform->utilityQueue = std::make_unique<ThreadPool>();
    platform->sessionLookupQueue = std::make_unique<ThreadPool>(2);
    platform->clock = std::make_unique<SystemClock>();
    auto userDefaults = std::make_unique<QSettingsUserDefaults>();
    std::error_code error;
    platform->firstLaunch = !std::filesystem::exists(userDefaults->fileName(), error) && !error;
    platform->userDefaults = std::move(userDefaults);
    platform->eventStreams = std::make_unique<InotifyEventStreamFactory>(*platform->mainQueue);
    platform->fileWriters = std::make_unique<ProcFileWriterCheck>();
    platform->bundle = std::make_unique<LinuxBundle>();
    platform->alerts = std::make_unique<QtAlertPresenter>();
    platform->openPanels = std::make_unique<QtOpenPanelPresenter>();
    platform->progress = std::make_unique<QtProgressPresenter>();
    platform->hostPaths = std::make_unique<DocumentPortalPaths>();
    platform->urlOpener = std::make_unique<XdgUrlOpener>();
    platform->userNotifications = std::make_unique<DBusUserNotificationCenter>(
        platform->bundle->pathForResource("AppIcon", "icns").value_or(std::string()), platform->urlOpener.get());
    platform->workspace = std::make_unique<ProcWorkspace>();
    // Each transfer in a short-lived helper process beside the app: the network and TLS
    // libraries are never mapped into the app.
    platform->urlSession = std::make_unique<ProcessUrlSession>();
    platform->statusBar = std::make_unique<QtStatusBar>();
    platform->loginItem = std::make_unique<XdgAutostartLoginItem>();
    platform->windows = std::make_unique<QtWindowFactory>();
    platform->keyboardShortcutSettings = std::make_unique<DesktopKeyboardShortcutSettings>();
    platform->renderInspector = std::make_unique<FileRenderInspector>();
    return platform;
}

} // namespace cc::platform::linux_backend
