// Process entry: one instance per user, an accessory application with the one delegate.
#include "CorvenaConnect/AbandonedCopyCleanup.h"
#include "CorvenaConnect/AppDelegate.h"
#include "Platform/Linux/AppCommandLine.h"
#include "Platform/Linux/Desktop/DesktopSession.h"
#include "Platform/Linux/Files/MountTableWatch.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/QtApplication.h"
#include "Platform/Linux/QtLogSink.h"
#include "Platform/Linux/Services/FileManagerActions.h"
#include "Platform/Linux/Services/FileManagerEntriesKeeper.h"
#include "Platform/Linux/Services/ServicesClient.h"
#include "Platform/Linux/Services/ServicesFolder.h"
#include "Platform/Linux/Services/ServicesSocket.h"
#include "Platform/Linux/XdgFiles.h"

#include <cstdio>
#include <cstdlib>

namespace linux_backend = cc::platform::linux_backend;

int main(int argc, char** argv)
{
    // --help, --version and a wrong option answer here, before anything is started or asked of
    // a running instance, and need no display.
    const auto commandLine = linux_backend::parseAppCommandLine(argc, argv);
    switch (commandLine.action) {
    case linux_backend::AppCommandLine::Action::showHelp:
        std::fputs(linux_backend::appUsageText().c_str(), stdout);
        return 0;
    case linux_backend::AppCommandLine::Action::showVersion:
        std::fputs(linux_backend::appVersionText().c_str(), stdout);
        return 0;
    case linux_backend::AppCommandLine::Action::refuse:
        std::fprintf(stderr, "%s\n", commandLine.error.c_str());
        return 2;
    case linux_backend::AppCommandLine::Action::run:
        break;
    }

    // Started outside a desktop session (an SSH shell, a broken autostart): say so and stop. A
    // display or platform named on the command line counts as one.
    const auto* display = commandLine.display ? commandLine.display->c_str() : std::getenv("DISPLAY");
    const auto* platform = commandLine.platform ? commandLine.platform->c_str() : std::getenv("QT_QPA_PLATFORM");
    if (const auto message =
            linux_backend::missingDesktopSessionMessage(display, std::getenv("WAYLAND_DISPLAY"), platform)) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }

    // Diagnostics on standard error, set up before anything is logged.
    linux_backend::configureLogging(commandLine.verbose);
    static linux_backend::QtLogSink logSink;
    cc::platform::setLogSink(&logSink);

    // The services socket doubles as the single-instance guard; taken before Qt starts.
    auto acquisition = linux_backend::ServicesSocket::tryAcquire();
    if (acquisition.status == linux_backend::ServicesSocket::Status::alreadyRunning) {
        // Started again (from the launcher, with no tray to click): the running app shows its
        // preferences window.
        std::string folderError;
        const auto folder = linux_backend::servicesFolder(folderError);
        const auto raised = folder ? linux_backend::askRunningApp({linux_backend::showPreferencesRequest, {}},
                                                                  *folder / linux_backend::servicesSocketName)
                                   : linux_backend::ServiceCallOutcome{};
        if (raised.kind != linux_backend::ServiceCallOutcome::Kind::succeeded) {
            std::fprintf(stderr, "%s\n", acquisition.message.c_str());
        }
        return 0;
    }
    if (acquisition.status == linux_backend::ServicesSocket::Status::failed) {
        std::fprintf(stderr, "Corvena Connect: %s\n", acquisition.message.c_str());
        return 1;
    }

    auto qtApplication = std::make_unique<linux_backend::QtApplication>(argc, argv);
    qtApplication->setServicesSocket(std::move(acquisition.socket));
    cc::platform::install(linux_backend::makeLinuxPlatform(std::move(qtApplication)));
    // The file managers' menus lead to this app's helper; kept up to date at every start.
    linux_backend::installFileManagerActionsForThisApp();
    const linux_backend::FileManagerEntriesKeeper entriesKeeper(linux_backend::xdgConfigHome() / "Thunar",
                                                                &linux_backend::installFileManagerActionsForThisApp);

    auto& app = *cc::platform::current().application;
    cc::AppDelegate delegate(cc::AppDelegate::sharedComponents());
    app.setDelegate(&delegate);
    app.setActivationPolicy(cc::platform::ActivationPolicy::accessory);
    // A drive plugged in again is tidied of what copies cut off there left behind.
    cc::AbandonedCopyCleanup cleanup(cc::SettingsStore::shared(), *cc::platform::current().utilityQueue);
    const linux_backend::MountTableWatch mounts([&cleanup] { cleanup.mountsChanged(); });
    const int status = app.run();

    // The shutdown sequence has run and every setting is already on disk. The components are
    // meant to live until the process ends, so nothing is torn down here: they hold Qt objects,
    // and destroying those during static destruction, after Qt's own globals are gone, is not
    // safe. Leaving through _Exit skips that destruction.
    std::fflush(nullptr);
    std::_Exit(status);
}
