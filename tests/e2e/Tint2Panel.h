#pragma once

#include "e2e/DesktopPanel.h"

namespace cc::e2e {

// tint2 as a bare window-manager session runs it (openbox beside it, no desktop name set): one
// panel holding only its system tray (XEmbed icons only), painted in `shade` (0 to 1). The tray
// draws no menu of its own: both clicks reach the app's icon, which opens the app's own menu,
// so on this panel the two clicks' menus are the app's both times.
class Tint2Panel final : public DesktopPanel {
public:
    Tint2Panel(HeadlessDesktop& desktop, double shade);
};

} // namespace cc::e2e
