#pragma once

#include "Support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QVariant>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cc::testsupport {
class PrivateSessionBus;
}

namespace cc::e2e {

using namespace std::chrono_literals;

// One destination folder of the settings a scenario starts the app with.
struct DestinationFolder {
    std::string name;
    std::filesystem::path path;
};

// The settings a scenario starts the app with.
struct AppSettings {
    std::vector<DestinationFolder> folders;
    std::optional<std::filesystem::path> alwaysWatch;
    std::optional<std::filesystem::path> projectsRoot;
};

// A private desktop for one scenario: a session bus that starts nothing by itself, a virtual
// X display, a window manager (so dialogs get focus) and temporary HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR, and a system tray as most desktops have (without one the app opens its
// preferences window at start). Everything it started is stopped when it goes away.
class HeadlessDesktop {
public:
    explicit HeadlessDesktop(bool withTray = true);
    ~HeadlessDesktop();
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    // False (with the reason in `error()`) when a piece could not be started.
    bool isReady() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    const QString& display() const { return display_; }
    const QString& busAddress() const { return busAddress_; }
    const testsupport::TempDir& home() const { return home_; }
    std::filesystem::path configHome() const { return home_.path() / ".config"; }
    std::filesystem::path runtimeDir() const { return home_.path() / "run"; }
    // The app's user-defaults file.
    std::filesystem::path userDefaultsFile() const;

    // The environment the app and the desktop tools run with.
    QProcessEnvironment environment() const;
    // Adds a variable to that environment, for what starts from then on (a desktop's name,
    // a platform theme).
    void setEnvironment(const QString& name, const QString& value) { extraEnvironment_.insert(name, value); }
    // Keeps an app started with `environment` from reaching any host beyond this machine.
    static void keepOffTheNetwork(QProcessEnvironment& environment);

    // Starts the built app; stopped (SIGTERM, then SIGKILL) when the handle goes away.
    // The app starts as for a user who ran it before (its settings file exists, if empty),
    // unless `firstStart` was called: then it meets no settings at all.
    std::unique_ptr<QProcess> launchApp(const QStringList& arguments = {}) const;
    void firstStart() { firstStart_ = true; }
    // The app the scenarios start: the build's, or the one named by CC_APP_UNDER_TEST.
    static QString appExecutable();

    // X window ids of visible windows whose title is exactly `title`.
    std::vector<std::string> windowsTitled(const std::string& title) const;
    // Waits until a window with that title shows; its id, or absent after `timeout`.
    std::optional<std::string> waitForWindow(const std::string& title, std::chrono::milliseconds timeout = 20s) const;
    // Waits until no window with that title is visible.
    bool waitForNoWindow(const std::string& title, std::chrono::milliseconds timeout = 20s) const;
    // Activates the window, then types the key (xdotool key names: "Return", "Escape").
    bool pressKey(const std::string& windowId, const std::string& key) const;
    // Activates the window until it holds the X input focus; false when it never does.
    bool focusWindow(const std::string& windowId) const;
    // Activates the window, then sends it the key as an automation tool does (`xdotool key
    // --window`): false when the tool failed, as it does when the window went away before the
    // key was released.
    bool sendKey(const std::string& windowId, const std::string& key) const;
    // Starts an XEmbed system tray (trayer) on the display, once; false when it did not come up.
    // `tint` ("0x2b2b2b") paints its panel in that colour instead of the default.
    bool startTray(const std::string& tint = {});
    // Ends the tray, as a panel that quits or crashes.
    void stopTray();
    // Ends the window manager, for a desktop shell that is its own (openbox, replaced, would
    // clear the shell's window manager hints from the screen as it quits).
    void stopWindowManager();

    // Writes a value into the app's user-defaults file (before the app starts).
    void setUserDefault(const QString& key, const QVariant& value) const;
    // Writes the app's settings as the app stores them (before the app starts); the folders
    // get fixed ids, the same in every run.
    void writeSettings(const AppSettings& settings) const;

    // Runs a desktop tool in this desktop's environment; its exit status and standard output.
    std::pair<int, std::string> run(const QString& program, const QStringList& arguments,
                                    std::chrono::milliseconds timeout = 10s) const;

private:
    bool startBus();
    bool startDisplay();
    bool startWindowManager();

    testsupport::TempDir home_;
    QString display_;
    QString busAddress_;
    std::string error_;
    std::unique_ptr<testsupport::PrivateSessionBus> bus_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> windowManager_;
    std::unique_ptr<QProcess> tray_;
    bool firstStart_ = false;
    QProcessEnvironment extraEnvironment_;
};

// Stops a process started by a scenario: SIGTERM, a bounded wait, then SIGKILL.
void stopProcess(QProcess& process, std::chrono::milliseconds grace = 5s);

} // namespace cc::e2e
