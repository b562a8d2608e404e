#include "e2e/MatePanel.h"

#include "Support/QtEventLoop.h"

#include <QColor>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace cc::e2e {

using testsupport::waitUntil;

MatePanel::MatePanel(HeadlessDesktop& desktop, double shade) : DesktopPanel(desktop)
{
    desktop.setEnvironment("XDG_CURRENT_DESKTOP", "MATE");
    // The panel's layout in GLib's keyfile settings, which need no settings service: with no
    // panels listed the panel would lay out its default two, with applets that need a session.
    desktop.setEnvironment("GSETTINGS_BACKEND", "keyfile");
    const int level = static_cast<int>(std::lround(shade * 255));
    const auto settings = desktop.configHome() / "glib-2.0/settings/keyfile";
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings) << "[org/mate/panel/general]\ntoplevel-id-list=['top']\n"
                               "object-id-list=['notification-area']\n\n"
                               "[org/mate/panel/toplevels/top]\norientation='top'\nsize=28\nexpand=true\n\n"
                               "[org/mate/panel/toplevels/top/background]\ntype='color'\ncolor='"
                            << QColor(level, level, level).name().toStdString()
                            << "'\n\n"
                               "[org/mate/panel/objects/notification-area]\nobject-type='applet'\n"
                               "applet-iid='NotificationAreaAppletFactory::NotificationArea'\n"
                               "toplevel-id='top'\nposition=0\nrelative-to-edge='end'\nlocked=true\n";
    const auto owned = [&](const char* name) {
        return waitUntil(
            [&] {
                return desktop
                           .run("dbus-send",
                                {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                 "org.freedesktop.DBus.GetNameOwner", QStringLiteral("string:") + name})
                           .first
                    == 0;
            },
            20s);
    };
    // Every MATE session runs its settings daemon: it gives the toolkits the font resolution
    // (which scales Qt's screens by a fraction) and GTK's menu images (the dots of the panel's
    // menus) among the rest.
    start("mate-settings-daemon");
    if (!owned("org.mate.SettingsDaemon")) {
        error_ = "mate-settings-daemon did not come up on the bus";
        return;
    }
    start("/usr/lib/mate-panel/notification-area-applet");
    if (!owned("org.mate.panel.applet.NotificationAreaAppletFactory")) {
        error_ = "the notification area applet's factory did not come up on the bus";
        return;
    }
    start("mate-panel");
    if (!ready() || !waitForWindowOfClass("mate-panel")) {
        return;
    }
    // The applet registers its StatusNotifierItem host once the panel has loaded it.
    const bool host = waitUntil(
        [&] {
            const auto [status, names] = desktop.run(
                "dbus-send",
                {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.ListNames"});
            return status == 0 && names.find("org.kde.StatusNotifierHost-") != std::string::npos;
        },
        20s);
    if (!host) {
        error_ = "the notification area applet did not load in the panel";
    }
}

} // namespace cc::e2e
