#pragma once

#include "CorvenaConnect/ServiceProvider.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Services.h"

#include <functional>
#include <memory>

namespace cc {

class BounceAlertController;
class BounceWatcher;
class MenuBarManager;
class SessionTracker;
class SettingsStore;
class UpdateChecker;

// The application delegate: wires the long-lived components together when launching has
// finished, and stops session polling, folder watching and prompting when the application
// terminates.
// Once launched it answers the requests about the running app: its status, and bringing the
// preferences window to the front.
class AppDelegate final : public platform::ApplicationDelegate, public platform::InstanceRequestHandler {
public:
    // What start-up reaches. Each component is reached through its accessor at the step that
    // first needs it, so they come into being in the order of the start-up sequence.
    struct Components {
        platform::Application& application;
        platform::Bundle& bundle;
        // Makes the tray menu controller; may answer none (a platform with no status bar).
        std::function<std::unique_ptr<MenuBarManager>()> makeMenuBarManager;
        std::function<SessionTracker&()> sessionTracker;
        std::function<BounceWatcher&()> bounceWatcher;
        std::function<SettingsStore&()> settingsStore;
        std::function<BounceAlertController&()> bounceAlertController;
        std::function<UpdateChecker&()> updateChecker;
        // What the delegate's services provider is created over.
        ServiceProvider::Components services;
        // Where the settings are kept, for the status report.
        std::function<std::string()> settingsLocation = {};
    };

    // The process-wide components (`shared()`), over the installed platform.
    static Components sharedComponents();

    // Creates the services provider; nothing else happens until the platform calls.
    explicit AppDelegate(Components components);
    ~AppDelegate() override;

    // Absent until launching has finished; then the one tray menu controller.
    MenuBarManager* menuBarManager() const { return menuBarManager_.get(); }

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    std::string statusReport() override;
    void showPreferences() override;

    ServiceProvider& serviceProvider() { return serviceProvider_; }

private:
    void setApplicationIcon();
    // `components` with both ways to the prompt queue noting it in `reached`.
    static Components notingPromptQueue(Components components, const std::shared_ptr<BounceAlertController*>& reached);

    std::unique_ptr<MenuBarManager> menuBarManager_;
    // The prompt queue once something has reached it; none before.
    std::shared_ptr<BounceAlertController*> promptQueue_ = std::make_shared<BounceAlertController*>(nullptr);
    Components components_;
    ServiceProvider serviceProvider_;
};

} // namespace cc
