#pragma once

#include "e2e/DesktopPanel.h"

#include <QString>
#include <QStringList>

namespace cc::e2e {

// The panel of a desktop whose shell is also its window manager and wants a whole session
// around it: GSettings in dconf (its service started on the desktop's bus, which starts nothing
// by itself), a system bus, and no logind to ask for a seat. The shell runs in a mount namespace
// of its own where /run/dbus holds a system bus started for it alone and /run/systemd is an
// empty folder (logind looks absent, so the shell takes the display it is given): the
// machine's own system bus and services are never touched, and both end with the shell.
class ShellPanel : public DesktopPanel {
protected:
    explicit ShellPanel(HeadlessDesktop& desktop);
    // Sets a GSettings key (a GVariant text: "true", "['a', 'b']") for what starts from then on.
    bool setSetting(const QString& schema, const QString& key, const QString& value);
    // Starts the shell as said above, in place of the desktop's window manager.
    QProcess& startShell(const QString& program, const QStringList& arguments = {});
    // Waits until `name` is owned on the desktop's bus.
    bool waitForBusName(const QString& name, std::chrono::milliseconds timeout);
};

} // namespace cc::e2e
