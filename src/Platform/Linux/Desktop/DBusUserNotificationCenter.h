#pragma once

#include "Platform/UserNotifications.h"
#include "Platform/Workspace.h"

#include <QObject>

#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace cc::platform::linux_backend {

// User notifications through org.freedesktop.Notifications on the session bus. `add` may be
// called from any thread: the call is made on the thread that created the center (the main
// thread) and not waited for. The desktop has no permission model: authorization is granted.
// Where the desktop reads bodies as markup, the body is escaped so file names show as typed.
// Where its notifications carry actions, a request with a file to show offers "Show in Folder"
// as a button and as the click on the notification itself (the default action), which asks the file manager to show the file selected (org.freedesktop.FileManager1), or,
// when none answers, opens the file's folder through `folderOpener`; a request with a folder to
// show offers the same, opening that folder.
class DBusUserNotificationCenter final : public UserNotificationCenter {
public:
    explicit DBusUserNotificationCenter(std::string appIconPath, UrlOpener* folderOpener = nullptr);
    ~DBusUserNotificationCenter() override;

    void setWillPresentHandler(WillPresent handler) override;
    void requestAuthorization(unsigned options, std::function<void(bool granted)> completion) override;
    void add(const NotificationRequest& request) override;

    static constexpr const char* appName = "Corvena Connect";
    static constexpr const char* defaultSoundName = "message-new-instant";
    static constexpr const char* showInFolderAction = "show-in-folder";
    static constexpr const char* defaultAction = "default";
    static constexpr const char* desktopEntry = "com.corvena.CorvenaConnect";

private:
    class ActionListener;

    void send(const NotificationRequest& request);
    void notify(const NotificationRequest& request);
    void actionInvoked(uint id, const QString& actionKey);
    // `path` is a file to show selected, or (`isFolder`) a folder to open.
    void showInFileManager(const std::string& path, bool isFolder);

    std::string appIconPath_;
    UrlOpener* folderOpener_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<ActionListener> actionListener_;
    std::optional<QStringList> capabilities_; // asked of the desktop once; main thread only
    struct Shown {
        std::string path;
        bool isFolder = false;
    };
    std::map<uint, Shown> filesToShow_; // by notification id, while it is shown
};

} // namespace cc::platform::linux_backend
