#pragma once

#include "CorvenaConnect/CorvenaFolder.h"
#include "Platform/UserDefaults.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cc {

// The user's settings: the destination folders, the always-watch folder and the projects
// root. Loads them when created; every assignment saves them and notifies the observers.
// Main thread only.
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

private:
    void load();
    void save();
    void changed();

    platform::UserDefaults& defaults_;
    std::vector<CorvenaFolder> corvenaFolders_;
    std::optional<std::string> alwaysWatchPath_;
    std::optional<std::string> projectsRootPath_;
    std::vector<Observer> observers_;
};

} // namespace cc
