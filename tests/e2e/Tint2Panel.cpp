/*
 * Writes a tint2 configuration in the wanted shade, starts tint2 on exactly that file and, if the
 * panel is ready, waits for its window.
 */
#include "e2e/Tint2Panel.h"

#include <QColor>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace cc::e2e {

Tint2Panel::Tint2Panel(HeadlessDesktop& desktop, double shade) : DesktopPanel(desktop)
{
    // The shade is scaled to one level for red, green and blue, so the panel is a pure grey: 0.5
    // gives 128, or #808080.
    const int level = static_cast<int>(std::lround(shade * 255));
    const QString colour = QColor(level, level, level).name();
    const auto config = desktop.configHome() / "tint2" / "tint2rc";
    // Opening the stream would not create the missing folder, and the configuration would silently
    // go unwritten.
    std::filesystem::create_directories(config.parent_path());
    // Background 1 is the panel's own; the tray draws on it without one of its own.
    std::ofstream(config) << "rounded = 0\nborder_width = 0\nbackground_color = " << colour.toStdString()
                          << " 100\nborder_color = #000000 0\n\n"
                             "panel_items = S\npanel_position = top center horizontal\npanel_size = 100% 28\n"
                             "panel_margin = 0 0\npanel_padding = 0 0 0\npanel_background_id = 1\n"
                             "panel_layer = top\npanel_dock = 0\nstrut_policy = follow_size\n"
                             "autohide = 0\n\n"
                             "systray_padding = 4 2 4\nsystray_background_id = 0\nsystray_sort = ascending\n"
                             "systray_icon_size = 22\nsystray_icon_asb = 100 0 0\n";
    start("tint2", {"-c", QString::fromStdString(config.string())});
    if (ready()) {
        waitForWindowOfClass("tint2");
    }
}

} // namespace cc::e2e
