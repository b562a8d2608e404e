#include "e2e/GnomeShellPanel.h"

#include "Support/QtEventLoop.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>

namespace cc::e2e {

namespace {

constexpr const char* extension = "ubuntu-appindicators@ubuntu.com";

// A session mode like the user's, in a light shell theme of its own; both are looked up in the
// shell's data folders.
void writeLightMode(const std::filesystem::path& dataFolder)
{
    std::filesystem::create_directories(dataFolder / "gnome-shell/modes");
    std::filesystem::create_directories(dataFolder / "gnome-shell/theme");
    std::ofstream(dataFolder / "gnome-shell/modes/corvena-light.json")
        << R"({"parentMode": "user", "stylesheetName": "corvena-light.css"})"
        << "\n";
    std::ofstream(dataFolder / "gnome-shell/theme/corvena-light.css")
        << "@import url(\"resource:///org/gnome/shell/theme/gnome-shell.css\");\n"
           "#panel { background-color: #f6f5f4; }\n"
           "#panel .panel-button { color: #2e3436; }\n";
}

} // namespace

GnomeShellPanel::GnomeShellPanel(HeadlessDesktop& desktop, double shade, bool wayland) : ShellPanel(desktop)
{
    for (const auto& [name, value] : std::initializer_list<std::pair<QString, QString>>{
             {"XDG_CURRENT_DESKTOP", "GNOME"},
             {"XDG_SESSION_TYPE", wayland ? "wayland" : "x11"},
             {"XDG_SESSION_DESKTOP", "gnome"},
             {"GNOME_SHELL_SESSION_MODE", "user"},
         }) {
        desktop.setEnvironment(name, value);
    }
    setSetting("org.gnome.shell", "disable-user-extensions", "false");
    setSetting("org.gnome.shell", "enabled-extensions", QStringLiteral("['%1']").arg(QLatin1String(extension)));
    setSetting("org.gnome.shell", "welcome-dialog-last-shown-version", "'999'");
    // The shell's own notices at start (a session of root's, no display manager to lock the
    // screen) would otherwise drop down under the top bar for seconds.
    setSetting("org.gnome.desktop.notifications", "show-banners", "false");
    if (!ready()) {
        return;
    }
    QStringList arguments{"gnome-shell", "--x11", "--replace"};
    if (wayland) {
        // The nested shell's output fills the virtual display.
        arguments = {"MUTTER_DEBUG_DUMMY_MODE_SPECS=1280x800",
                     "gnome-shell",
                     "--nested",
                     "--wayland",
                     "--no-x11",
                     "--wayland-display",
                     "wayland-corvena"};
        desktop.setEnvironment("WAYLAND_DISPLAY", "wayland-corvena");
        desktop.setEnvironment("QT_QPA_PLATFORM", "wayland");
    }
    if (shade >= 0.5) {
        const auto dataFolder = desktop.home().path() / "gnome-shell-light";
        writeLightMode(dataFolder);
        arguments.prepend(
            QString::fromStdString("XDG_DATA_DIRS=" + dataFolder.string() + ":/usr/local/share:/usr/share"));
        arguments << "--mode=corvena-light";
    }
    startShell("env", arguments);
    // The extension's own StatusNotifierWatcher: the shell is up with the extension running.
    if (ready() && !waitForBusName("org.kde.StatusNotifierWatcher", 30s)) {
        error_ = "GNOME Shell did not start the AppIndicator extension's watcher";
        return;
    }
    // The shell opens in its overview (where the top bar is see-through and windows are not
    // at hand): once it shows, the overview is left as the shell's own D-Bus property allows.
    const auto overview = [&](const QString& call, const QStringList& value) {
        const auto [status, out] = desktop.run(
            "dbus-send",
            QStringList{"--session", "--print-reply", "--dest=org.gnome.Shell", "/org/gnome/Shell",
                        "org.freedesktop.DBus.Properties." + call, "string:org.gnome.Shell", "string:OverviewActive"}
                + value);
        return status == 0 && out.find("boolean true") != std::string::npos;
    };
    testsupport::waitUntil([&] { return overview("Get", {}); }, 10s);
    if (!testsupport::waitUntil(
            [&] {
                overview("Set", {"variant:boolean:false"});
                return !overview("Get", {});
            },
            10s)) {
        error_ = "GNOME Shell stayed in its overview";
        return;
    }
    strip_ = {0, 0, 1280, 32};
    // The extension's menu is the shell's own popup menu: read from the shell's tree as it shows.
    menuReaderArguments_ = {"--walk", "gnome-shell"};
    // The extension takes an item away half a second after its name left the bus.
    steadyFor_ = 1200ms;
    if (wayland) {
        takePicture(); // its window in the virtual display has no class
    } else {
        waitForWindowOfClass("gnome-shell");
    }
}

} // namespace cc::e2e
