#pragma once

#include "e2e/ShellPanel.h"

namespace cc::e2e {

// GNOME Shell on X11 with the AppIndicator extension (its StatusNotifierItem host in the top
// bar, which draws the item's menu itself), as a user session runs it, out of the overview it
// opens at start, without the banners of its own notices. Its top bar is dark; for a `shade` of one half or more it wears a light one
// instead (a shell theme that paints the bar light and its text and symbolic icons dark, as
// users' light shell themes do).
// With `wayland`, the shell is a Wayland compositor in a window of the virtual display (its
// nested mode, which takes that display's input) and the app started after it is a Wayland
// client of it.
class GnomeShellPanel final : public ShellPanel {
public:
    GnomeShellPanel(HeadlessDesktop& desktop, double shade, bool wayland = false);
};

} // namespace cc::e2e
