#pragma once

#include "Platform/OpenPanel.h"

namespace cc::platform::linux_backend {

// Folder and file choosers as Qt's own application-modal file dialog, run in a nested loop.
class QtOpenPanelPresenter final : public OpenPanelPresenter {
public:
    OpenPanelResult runModal(const OpenPanelOptions& options) override;
};

} // namespace cc::platform::linux_backend
