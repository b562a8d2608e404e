/*
 * Runs sway under a user id of its own and waybar as its client, then drives both through
 * command-line tools. The constructor goes in a fixed order: configuration, ownership, sway, its
 * sockets, the environment its clients need, and last waybar and its tray. Windows are found by
 * walking the JSON tree swaymsg prints, and pictures come from grim. A menu takes two steps:
 * clickIcon stores the screen as it was, and shownMenu compares the present screen with that
 * picture to place the rows that chooseRow then clicks.
 */
#include "e2e/SwayPanel.h"

#include "Support/QtEventLoop.h"

#include <QColor>
#include <QDir>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace cc::e2e {

using testsupport::waitUntil;

namespace {

// The user id the compositor runs as: no account of this machine's, owning nothing but the
// compositor's runtime folder.
constexpr int compositorUser = 61234;

// The whole output (1280 by 800, as the configuration sets it).
const Geometry screen{0, 0, 1280, 800};

// The first entry of `folder` whose name starts with `prefix` and is not a lock file.
std::filesystem::path entryStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    // With an error code, a folder that cannot be opened gives no entries instead of an exception,
    // so a caller that polls simply tries again.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        // A Wayland socket has a lock file beside it, `wayland-1.lock` next to `wayland-1`, which
        // the prefix alone would match too.
        if (name.rfind(prefix, 0) == 0 && name.find(".lock") == std::string::npos) {
            return entry.path();
        }
    }
    return {};
}

} // namespace

SwayPanel::SwayPanel(HeadlessDesktop& desktop, double shade) : DesktopPanel(desktop)
{
    // The shade becomes one grey level for all three channels: 0.94 * 255 = 239.7 rounds to 240,
    // which is written as #f0f0f0.
    const int level = static_cast<int>(std::lround(shade * 255));
    const std::string colour = QColor(level, level, level).name().toStdString();
    const auto config = runtime_.path() / "config";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its owner changes and sway reads it.
    std::ofstream(config) << "xwayland disable\ndefault_border none\n"
                             "output * mode 1280x800 position 0 0 bg "
                          << colour << " solid_color\n";
    // This has to come before the start: sway makes its sockets in this folder under the other
    // user id.
    if (::chown(runtime_.path().c_str(), compositorUser, compositorUser) != 0
        || ::chown(config.c_str(), compositorUser, compositorUser) != 0) {
        error_ = "the compositor's runtime folder could not be handed to its user";
        return;
    }
    const QString runtime = QString::fromStdString(runtime_.str());
    // `env` sets these variables for sway alone; what the later clients need is set on the desktop
    // further down.
    start("setpriv",
          {QStringLiteral("--reuid=%1").arg(compositorUser), QStringLiteral("--regid=%1").arg(compositorUser),
           "--clear-groups", "env", "XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime, "XDG_CURRENT_DESKTOP=sway",
           "WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "sway", "-c",
           QString::fromStdString(config.string())});
    // The sockets' full names are not known in advance, so they are looked up by prefix. Both are
    // needed: the first is for Wayland clients, the second for swaymsg.
    std::filesystem::path socket;
    std::filesystem::path ipc;
    const bool up = waitUntil(
        [&] {
            socket = entryStartingWith(runtime_.path(), "wayland-");
            ipc = entryStartingWith(runtime_.path(), "sway-ipc.");
            return !socket.empty() && !ipc.empty();
        },
        20s);
    if (!ready() || !up) {
        error_ = "sway did not start";
        return;
    }
    desktop.setEnvironment("XDG_CURRENT_DESKTOP", "sway");
    // A full path in WAYLAND_DISPLAY is used as it stands, so clients find the socket without
    // having sway's XDG_RUNTIME_DIR.
    desktop.setEnvironment("WAYLAND_DISPLAY", QString::fromStdString(socket.string()));
    desktop.setEnvironment("SWAYSOCK", QString::fromStdString(ipc.string()));
    desktop.setEnvironment("QT_QPA_PLATFORM", "wayland");
    // A socket file can exist before sway handles requests. `nop` changes nothing, so its success
    // shows only that commands get through; swaymsg finds sway by the SWAYSOCK set above.
    if (!waitUntil([&] { return command("nop"); }, 10s)) {
        error_ = "sway does not answer its commands";
        return;
    }

    const auto folder = desktop.configHome() / "waybar";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json") << R"({"layer": "top", "position": "top", "height": 28,)"
                                             R"( "modules-right": ["tray"], "tray": {"icon-size": 22, "spacing": 4}})";
    std::ofstream(folder / "style.css") << "* { border: none; border-radius: 0; }\nwindow#waybar { background: "
                                        << colour << "; }\n";
    start("waybar",
          {"-c", QString::fromStdString((folder / "config.json").string()), "-s",
           QString::fromStdString((folder / "style.css").string())});
    // Its tray is the watcher the app registers with.
    const bool tray = waitUntil(
        [&] {
            // GetNameOwner is an error while the name has no owner, so the exit status alone tells
            // whether the tray is there.
            return desktop
                       .run("dbus-send",
                            {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.GetNameOwner", "string:org.kde.StatusNotifierWatcher"})
                       .first
                == 0;
        },
        20s);
    if (!ready() || !tray) {
        error_ = "waybar's tray did not come up on the bus";
        return;
    }
    takePicture();
}

bool SwayPanel::command(const QString& command) const
{
    const auto [status, out] = desktop_.run("swaymsg", {command}, 5s);
    return status == 0;
}

std::optional<QImage> SwayPanel::screenArea(const Geometry& area) const
{
    const auto [status, out] =
        desktop_.run("grim",
                     {"-g", QStringLiteral("%1,%2 %3x%4").arg(area.x).arg(area.y).arg(area.width).arg(area.height),
                      "-t", "ppm", "-"},
                     5s);
    if (status != 0) {
        return std::nullopt;
    }
    const QImage image = QImage::fromData(QByteArray::fromStdString(out), "PPM");
    // Data that does not decode gives a null image of size 0 by 0 and is refused here as well.
    // With the exact size, a pixel at (x, y) lies at area.x + x, area.y + y on the screen.
    if (image.width() != area.width || image.height() != area.height) {
        return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

bool SwayPanel::visitTree(const std::function<void(const nlohmann::json&)>& visit) const
{
    const auto [status, out] = desktop_.run("swaymsg", {"-t", "get_tree"}, 5s);
    // Parsing without exceptions turns bad output into a discarded value, which the next check
    // catches.
    const auto tree = nlohmann::json::parse(out, nullptr, false);
    if (status != 0 || tree.is_discarded()) {
        return false;
    }
    const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        visit(node);
        // sway lists floating windows apart from tiled ones, so both lists are walked; a node
        // lacking one counts as having no children there.
        for (const char* children : {"nodes", "floating_nodes"}) {
            for (const auto& child : node.value(children, nlohmann::json::array())) {
                walk(child);
            }
        }
    };
    walk(tree);
    return true;
}

std::vector<std::string> SwayPanel::windowsTitled(const std::string& title) const
{
    std::vector<std::string> ids;
    visitTree([&](const nlohmann::json& node) {
        // A node's name can be null, and asking for it as a string would then throw, so it is
        // fetched as plain JSON and its type checked first.
        const auto name = node.value("name", nlohmann::json());
        if (name.is_string() && name == title && node.value("visible", false)) {
            ids.push_back(std::to_string(node.value("id", 0)));
        }
    });
    return ids;
}

std::string SwayPanel::appIdOf(const std::string& windowId) const
{
    std::string appId;
    visitTree([&](const nlohmann::json& node) {
        const auto id = node.value("app_id", nlohmann::json());
        if (std::to_string(node.value("id", 0)) == windowId && id.is_string()) {
            appId = id.get<std::string>();
        }
    });
    return appId;
}

std::optional<std::string> SwayPanel::waitForWindow(const std::string& title, std::chrono::milliseconds timeout) const
{
    std::optional<std::string> found;
    waitUntil(
        [&] {
            const auto ids = windowsTitled(title);
            if (!ids.empty()) {
                // When several windows share the title, the last one in tree order is taken.
                found = ids.back();
            }
            return found.has_value();
        },
        timeout);
    return found;
}

bool SwayPanel::pressKey(const std::string& windowId, const std::string& key) const
{
    // Keys go to the focused window: focus it until sway says it holds the focus.
    const auto focused = [&] {
        bool holds = false;
        visitTree([&](const nlohmann::json& node) {
            holds = holds || (std::to_string(node.value("id", 0)) == windowId && node.value("focused", false));
        });
        return holds;
    };
    // Focus that is already held needs no command. After a command the tree is read again, because
    // sway accepting it is not taken as proof that the window has the focus.
    const bool holds = waitUntil(
        [&] { return focused() || (command(QString::fromStdString("[con_id=" + windowId + "] focus")) && focused()); },
        10s);
    return holds && desktop_.run("wtype", {"-k", QString::fromStdString(key)}).first == 0;
}

bool SwayPanel::clickAt(const Geometry& place, int button)
{
    const QString name = QStringLiteral("button%1").arg(button);
    // The chain stops at the first refusal, so nothing is pressed if the pointer could not be
    // moved.
    return command(QStringLiteral("seat seat0 cursor set %1 %2")
                       .arg(place.x + place.width / 2)
                       .arg(place.y + place.height / 2))
        && command("seat seat0 cursor press " + name) && command("seat seat0 cursor release " + name);
}

bool SwayPanel::clickIcon(const Geometry& icon, int button)
{
    // The picture has to be taken before the click, or the menu would be in it and not show up as
    // a change. Without a picture nothing is clicked.
    beforeClick_ = screenArea(screen);
    clickedIcon_ = icon;
    return beforeClick_.has_value() && startMenuReader() && clickAt(icon, button);
}

std::optional<ShownMenu> SwayPanel::shownMenu()
{
    std::optional<ShownMenu> menu = DesktopPanel::shownMenu();
    const std::optional<QImage> now = menu ? screenArea(screen) : std::nullopt;
    // Equal sizes keep every pixel read below inside both pictures.
    if (!now || !beforeClick_ || now->size() != beforeClick_->size()) {
        return std::nullopt;
    }
    // What changed since the click, the icon and a few pixels round it aside.
    const QRect icon =
        QRect(clickedIcon_.x, clickedIcon_.y, clickedIcon_.width, clickedIcon_.height).adjusted(-4, -4, 4, 4);
    QRect changed;
    for (int y = 0; y < now->height(); ++y) {
        for (int x = 0; x < now->width(); ++x) {
            if (now->pixel(x, y) != beforeClick_->pixel(x, y) && !icon.contains(x, y)) {
                // Uniting with an empty rectangle gives the other one, so this grows into the
                // bounding box of all changed pixels.
                changed |= QRect(x, y, 1, 1);
            }
        }
    }
    // The menu's own frame may be drawn a little outside what it tells; anything bigger is not
    // the menu alone.
    if (changed.isEmpty() || std::abs(changed.width() - menu->place.width) > 12
        || std::abs(changed.height() - menu->place.height) > 12) {
        return std::nullopt;
    }
    // Comparing centres lets a frame drawn evenly around the menu cancel out. A menu told at x 0,
    // 200 wide, with changes from x 1070 to 1272, has centres 100 and 1171, so dx is 1071.
    const int dx = changed.center().x() - (menu->place.x + menu->place.width / 2);
    const int dy = changed.center().y() - (menu->place.y + menu->place.height / 2);
    const auto moved = [&](Geometry place) {
        place.x += dx;
        place.y += dy;
        return place;
    };
    menu->place = moved(menu->place);
    // The rows were told in the same coordinates as the menu, so the same shift puts them on the
    // screen.
    for (MenuRow& row : menu->rows) {
        row.place = moved(row.place);
    }
    return menu;
}

bool SwayPanel::chooseRow(const MenuRow& row)
{
    // Onto the row first, then the click once the menu has marked it.
    if (!command(QStringLiteral("seat seat0 cursor set %1 %2")
                     .arg(row.place.x + row.place.width / 2)
                     .arg(row.place.y + row.place.height / 2))) {
        return false;
    }
    testsupport::processEventsFor(300ms);
    return clickAt(row.place, 1);
}

bool SwayPanel::closeMenu()
{
    // A popup of a panel's surface gets no keys here (Escape would not reach it): a click away
    // from it, on the empty bottom left of the screen, closes it as it closes for a user.
    return clickAt({10, 790, 1, 1}, 1);
}

} // namespace cc::e2e
