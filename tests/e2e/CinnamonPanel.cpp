#include "e2e/CinnamonPanel.h"

#include <filesystem>
#include <fstream>

namespace cc::e2e {

CinnamonPanel::CinnamonPanel(HeadlessDesktop& desktop, double shade) : ShellPanel(desktop)
{
    desktop.setEnvironment("XDG_CURRENT_DESKTOP", "X-Cinnamon");
    desktop.setEnvironment("XDG_SESSION_TYPE", "x11");
    if (shade >= 0.5) {
        const auto folder = desktop.home().path() / ".local/share/themes/CorvenaLight/cinnamon";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "cinnamon.css") << "@import url(\"file:///usr/share/cinnamon/theme/cinnamon.css\");\n"
                                                  "#panel { background-color: #f0f0f0; color: #2e3436; }\n"
                                                  ".applet-box, .applet-label { color: #2e3436; text-shadow: none; }\n";
        setSetting("org.cinnamon.theme", "name", "'CorvenaLight'");
    }
    if (!ready()) {
        return;
    }
    startShell("cinnamon", {"--replace"});
    if (ready() && !waitForBusName("org.Cinnamon", 30s)) {
        error_ = "Cinnamon did not come up";
        return;
    }
    start("/usr/libexec/xapps/sn-watcher/xapp-sn-watcher");
    if (ready() && !waitForBusName("org.kde.StatusNotifierWatcher", 15s)) {
        error_ = "xapp-sn-watcher did not take the StatusNotifierWatcher's name";
        return;
    }
    // Its panel: 40 pixels along the bottom of the screen.
    strip_ = {0, 800 - 40, 1280, 40};
    waitForWindowOfClass("cinnamon");
}

} // namespace cc::e2e
