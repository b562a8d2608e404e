#pragma once

#include "e2e/ShellPanel.h"

namespace cc::e2e {

// Cinnamon with its default panel along the bottom of the screen, its xapp status applet fed
// by xapp-sn-watcher (which a Cinnamon session starts from its autostart entry), which turns
// StatusNotifierItems into the applet's icons. Its own theme's panel is a dark grey; for a
// `shade` of one half or more it wears a light one instead (a Cinnamon theme of its own that
// paints the panel light and its text dark).
class CinnamonPanel final : public ShellPanel {
public:
    CinnamonPanel(HeadlessDesktop& desktop, double shade);
};

} // namespace cc::e2e
