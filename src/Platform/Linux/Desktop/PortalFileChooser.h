#pragma once

#include "Platform/OpenPanel.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace cc::platform::linux_backend {

// The desktop's own file chooser, through the org.freedesktop.portal.FileChooser interface.
// Used only where the portal can choose folders (interface version 3 and later).
class PortalFileChooser {
public:
    explicit PortalFileChooser(QDBusConnection bus);

    // Runs the chooser in a nested event loop until the portal answers, so main-queue work goes
    // on meanwhile. `parentWindow` is the portal's window identifier ("x11:<hex id>", or empty).
    // Nothing when there is no such portal, it is too old or the request fails: the caller
    // then shows a chooser of its own.
    std::optional<OpenPanelResult> runModal(const OpenPanelOptions& options, const QString& parentWindow) const;

private:
    bool available() const;

    QDBusConnection bus_;
};

// The path of a local file:// URI ("%20" and UTF-8 escapes decoded); nothing for other URIs.
std::optional<std::string> localPathOfUri(const QString& uri);

} // namespace cc::platform::linux_backend
