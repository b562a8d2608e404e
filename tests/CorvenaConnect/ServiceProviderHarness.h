#pragma once

// A services provider over doubles, with real files in a temporary folder. The prompt queue is
// created at its first use, as `shared()` would create it.
#include "CorvenaConnect/BounceAlertController.h"
#include "CorvenaConnect/ServiceProvider.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/FakePasteboard.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Doubles/RecordingUrlOpener.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedProgress.h"
#include "Doubles/ScriptedUser.h"
#include "Support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace cc::servicetests {

struct ServiceProviderHarness {
    ServiceProviderHarness()
    {
        center.addObserver(platform::notifications::openPreferences, [this](const platform::UserInfo& info) {
            ++openPreferencesPosts;
            openPreferencesWithInfo += info.empty() ? 0 : 1;
            alertsBeforeOpenPreferences = user.shownAlerts().size();
        });
        // The nested loop of the progress window waits for the copies: here they simply run.
        progress.whileWaiting = [this](platform::ProgressMonitor&) { copyQueue.runAll(); };
    }

    ServiceProvider::Components components()
    {
        return {
            [this]() -> SettingsStore& { return settings; },
            [this]() -> BounceAlertController& { return alertController(); },
            user,
            application,
            center,
            userNotifications,
            urlOpener,
            progress,
            *copies,
            mainQueue,
            "https://app.corvena.test",
        };
    }

    ServiceProvider& provider()
    {
        if (!provider_) {
            provider_ = std::make_unique<ServiceProvider>(components());
        }
        return *provider_;
    }

    BounceAlertController& alertController()
    {
        if (!controller_) {
            ++controllersCreated;
            controller_ = std::make_unique<BounceAlertController>(settings, user, user, application, userNotifications,
                                                                  center, bounceUtility, mainQueue, bundle);
        }
        return *controller_;
    }
    bool hasAlertController() const { return controller_ != nullptr; }

    // Calls the service under `selector` with `paths` on the pasteboard.
    std::optional<std::string> call(const char* selector, const std::vector<std::string>& paths)
    {
        return call(selector, doubles::FakePasteboard(paths));
    }
    std::optional<std::string> call(const char* selector, const platform::Pasteboard& pasteboard)
    {
        std::optional<std::string> error;
        provider().performService(selector, pasteboard, "", error);
        return error;
    }

    std::string path(const std::string& relative) const { return (temp.path() / relative).string(); }

    std::vector<std::string> alertMessages() const
    {
        std::vector<std::string> messages;
        for (const auto& alert : user.shownAlerts()) {
            messages.push_back(alert.messageText);
        }
        return messages;
    }
    std::vector<std::string> notificationBodies() const
    {
        std::vector<std::string> bodies;
        for (const auto& request : userNotifications.requests()) {
            bodies.push_back(request.body);
        }
        return bodies;
    }

    testsupport::TempDir temp;
    doubles::InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    doubles::ScriptedUser user;
    doubles::FakeApplication application;
    platform::NotificationCenter center;
    doubles::RecordingUserNotifications userNotifications;
    doubles::RecordingUrlOpener urlOpener;
    doubles::ScriptedProgress progress;
    doubles::ManualWorkQueue copyQueue; // the playlist's copies
    platform::WorkQueue* copies = &copyQueue;
    doubles::ManualWorkQueue bounceUtility; // the prompt queue's copies
    doubles::ManualClock clock;
    doubles::ManualMainQueue mainQueue{clock};
    doubles::FakeBundle bundle;
    int controllersCreated = 0;
    int openPreferencesPosts = 0;
    int openPreferencesWithInfo = 0;
    std::size_t alertsBeforeOpenPreferences = 0;

private:
    std::unique_ptr<BounceAlertController> controller_;
    std::unique_ptr<ServiceProvider> provider_;
};

} // namespace cc::servicetests
