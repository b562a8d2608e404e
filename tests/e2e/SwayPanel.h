#pragma once

#include "e2e/DesktopPanel.h"
#include "Support/TempDir.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace cc::e2e {

// sway (a Wayland compositor, on its X11 backend inside the desktop's X display, so that the
// display's input reaches it) with waybar along the top holding only its tray (a
// StatusNotifierItem host that draws the menu itself), painted in `shade` (0 to 1). sway refuses
// to run as root, as the tests do: it runs as a user id of its own, with a runtime folder that
// id owns; waybar and the app are its clients as root. What starts after the panel meets
// Wayland alone: Qt is told to use it, and the screen, the windows and the keyboard are read
// and typed through the compositor (grim, swaymsg, wtype).
class SwayPanel final : public DesktopPanel {
public:
    SwayPanel(HeadlessDesktop& desktop, double shade);

    std::optional<QImage> screenArea(const Geometry& area) const override;
    std::vector<std::string> windowsTitled(const std::string& title) const override;
    std::optional<std::string> waitForWindow(const std::string& title,
                                             std::chrono::milliseconds timeout = 20s) const override;
    bool pressKey(const std::string& windowId, const std::string& key) const override;

    // Runs a sway command (`swaymsg`); whether sway took it.
    bool command(const QString& command) const;
    // The Wayland app id of a window `windowsTitled` found; empty when there is none.
    std::string appIdOf(const std::string& windowId) const;

private:
    // Calls `visit` for every node of sway's tree of windows; false when sway gave none.
    bool visitTree(const std::function<void(const nlohmann::json&)>& visit) const;

    testsupport::TempDir runtime_; // the compositor's own XDG_RUNTIME_DIR
};

} // namespace cc::e2e
