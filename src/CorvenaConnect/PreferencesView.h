#pragma once

#include "Platform/Application.h"
#include "Platform/KeyboardShortcutSettings.h"
#include "Platform/Portable/Liveness.h"
#include "Platform/LoginItem.h"
#include "Platform/MainQueue.h"
#include "Platform/OpenPanel.h"
#include "Platform/Portable/PathPresence.h"
#include "Platform/ViewTree.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace cc {

class BounceWatcher;
class SessionTracker;
class SessionTrackerObservable;
class SettingsStore;

// The content of the preferences window. Shows and edits every setting of the store (the
// destination folders, the projects root, the always-watch folder), shows the session being
// watched, switches launch at login and leads to the desktop's keyboard-shortcut settings.
// It keeps no settings of its own: each change goes straight into the store, and `body()`
// describes the window afresh from the store and the session bridge. Main thread only.
class PreferencesView {
public:
    struct Components {
        SettingsStore& store;
        SessionTrackerObservable& session;
        SessionTracker& tracker; // read directly when the always-watch folder changes
        BounceWatcher& watcher;
        platform::LoginItem& loginItem;
        platform::OpenPanelPresenter& openPanels;
        platform::KeyboardShortcutSettings& shortcutSettings;
        platform::Application& application;
        platform::MainQueue& mainQueue; // where the looks at the folders answer
        std::string homeDirectory; // shown as "~"
        // Where each look at whether a folder exists runs (by default a thread of its own).
        platform::PathPresence::Start startLook = {};
    };
    struct Options {
        // No tray on the desktop: the window is the application's only presence, so it says
        // so and offers a Quit button (Ctrl+Q).
        bool noTray = false;
    };

    static constexpr double width = 480;

    // Reads the login item's status once, for the switch.
    PreferencesView(Components components, Options options);
    PreferencesView(const PreferencesView&) = delete;
    PreferencesView& operator=(const PreferencesView&) = delete;

    // Over the shared components and the installed platform. Creates the session bridge.
    static std::unique_ptr<PreferencesView> makeShared(Options options);

    // The window's content as it is now. Each folder's missing state is looked at again here,
    // off the main thread: the tree shows what the last look found (present until one has
    // answered), and an answer that changes it redraws the window.
    platform::ViewNode body();
    // Called after every change that alters `body()`: a change notice of the store or of the
    // session bridge, or the switch moved.
    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

    bool launchAtLogin() const { return launchAtLogin_; }

    // The actions of the window's controls.
    void setLaunchAtLogin(bool on);
    void addFolders();
    void pickProjectsRoot();
    void clearProjectsRoot();
    void pickAlwaysWatchFolder();
    void clearAlwaysWatchFolder();
    void openServicesShortcutsPane();

    // `path` for display: a leading home directory becomes "~". Only a whole leading folder
    // is replaced ("/home/al" does not shorten "/home/alice"), and bytes that are not UTF-8
    // are shown as U+FFFD.
    static std::string abbreviatingHome(const std::string& path, const std::string& home);
    // Whether anything exists at `path`, following symbolic links. Empty paths, paths holding
    // a NUL byte and paths that cannot be examined count as missing.
    static bool fileExists(const std::string& path);

private:
    platform::ViewNode header();
    platform::ViewNode sessionSection();
    platform::ViewNode corvenaFoldersSection();
    platform::ViewNode projectsRootSection();
    platform::ViewNode alwaysWatchSection();
    platform::ViewNode quickCopyHotkeySection();
    platform::ViewNode noTraySection();
    platform::ViewNode quitSection();
    platform::ViewNode pathRow(const std::string& name, const std::optional<std::string>& path,
                               const std::string& placeholder, const std::string& chooseName, platform::Job pick,
                               platform::Job clear);
    platform::Job bound(void (PreferencesView::*action)());
    std::string display(const std::string& path) const;
    void changed();

    Components components_;
    Options options_;
    bool launchAtLogin_ = false;
    bool showsHotkeyCommand_ = false;
    std::function<void()> changeHandler_;
    // What the last look at each folder's path found: true when nothing is there.
    std::map<std::string, bool> missing_;
    platform::PathPresence presence_;
    platform::Liveness liveness_;
};

} // namespace cc
