#pragma once

#include "e2e/DesktopPanel.h"

namespace cc::e2e {

// MATE's panel holding only its notification area applet (XEmbed icons and
// StatusNotifierItems both), its background painted in `shade` (0 to 1), with MATE's settings
// daemon and openbox beside it.
// The applet runs in a process of its own, which a MATE session's bus starts when the panel asks
// for its factory; the desktop's bus starts nothing, so it is started here before the panel.
class MatePanel final : public DesktopPanel {
public:
    MatePanel(HeadlessDesktop& desktop, double shade);
};

} // namespace cc::e2e
