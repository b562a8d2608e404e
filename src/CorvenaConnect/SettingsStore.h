#pragma once

#include "CorvenaConnect/CorvenaFolder.h"
#include "Platform/UserDefaults.h"
#include "Platform/UserNotifications.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cc {

// The user's settings: the destination folders, the always-watch folder and the projects
// root. Loads them when created; every assignment saves them and notifies the observers.
// Main thread only.
//
// A stored value that cannot be read is left as it is until the first save, which keeps a
// copy of it first (see UserDefaults::keepCopy) and tells the user where; without a copy the
// save does not happen.
class SettingsStore {
public:
    using Observer = std::function<void()>;

    static constexpr const char* key = "settingsStore_v1";
    static constexpr const char* debugBaseURLKey = "cc_debug_base_url";

    explicit SettingsStore(platform::UserDefaults& defaults);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    static SettingsStore& shared();

    const std::vector<CorvenaFolder>& corvenaFolders() const { return corvenaFolders_; }
    void setCorvenaFolders(std::vector<CorvenaFolder> folders);

    const std::optional<std::string>& alwaysWatchPath() const { return alwaysWatchPath_; }
    void setAlwaysWatchPath(std::optional<std::string> path);

    const std::optional<std::string>& projectsRootPath() const { return projectsRootPath_; }
    void setProjectsRootPath(std::optional<std::string> path);

    // The string under "cc_debug_base_url", never written by the program.
    std::optional<std::string> debugBaseURLOverride() const;

    void addFolder(CorvenaFolder folder);
    // Removes every record with this id; assigns (saves, notifies) even when none matched.
    void removeFolder(const platform::Uuid& id);

    // Called after every change of any of the three settings.
    void addObserver(Observer observer);

    // Where to tell the user that unreadable settings were kept aside (not owned; may be null).
    void setUserNotifications(platform::UserNotificationCenter* userNotifications)
    {
        userNotifications_ = userNotifications;
    }

private:
    void load();
    void save();
    void changed();
    bool keepUnreadableValue();

    platform::UserDefaults& defaults_;
    std::vector<CorvenaFolder> corvenaFolders_;
    std::optional<std::string> alwaysWatchPath_;
    std::optional<std::string> projectsRootPath_;
    std::vector<Observer> observers_;
    platform::UserNotificationCenter* userNotifications_ = nullptr;
    // The stored value could not be read and nothing has been saved over it yet.
    bool storedValueUnreadable_ = false;
};

} // namespace cc
