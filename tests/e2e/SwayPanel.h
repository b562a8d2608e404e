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
    // The pointer is sway's seat's, moved and pressed through sway's commands (the X display's
    // pointer does not reach it). waybar opens its menu at the pointer.
    bool clickIcon(const Geometry& icon, int button) override;
    // The rows as a screen reader reads them, where the screen shows them: a Wayland client
    // knows only where its things are in its own surfaces (GTK's menu says it is at the top
    // left of the screen), so the menu's place is what changed on the screen since the click,
    // the icon aside (it shows the pointer over it).
    std::optional<ShownMenu> shownMenu() override;
    bool chooseRow(const MenuRow& row) override;
    bool closeMenu() override;

    // Runs a sway command (`swaymsg`); whether sway took it.
    bool command(const QString& command) const;
    // The Wayland app id of a window `windowsTitled` found; empty when there is none.
    std::string appIdOf(const std::string& windowId) const;

private:
    // Calls `visit` for every node of sway's tree of windows; false when sway gave none.
    bool visitTree(const std::function<void(const nlohmann::json&)>& visit) const;
    // Moves sway's pointer to the middle of `place` and clicks `button` there.
    bool clickAt(const Geometry& place, int button);

    testsupport::TempDir runtime_; // the compositor's own XDG_RUNTIME_DIR
    std::optional<QImage> beforeClick_; // the screen before the last click on the icon
    Geometry clickedIcon_;
};

} // namespace cc::e2e
