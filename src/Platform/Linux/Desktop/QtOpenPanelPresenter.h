#pragma once

#include "Platform/Linux/Desktop/PortalFileChooser.h"
#include "Platform/OpenPanel.h"

#include <QDBusConnection>

namespace cc::platform::linux_backend {

// Folder and file choosers: the desktop's own through its file chooser portal where it can
// choose folders, else Qt's own application-modal file dialog; either runs in a nested loop.
class QtOpenPanelPresenter final : public OpenPanelPresenter {
public:
    QtOpenPanelPresenter();
    // The portal is looked for on `bus`.
    explicit QtOpenPanelPresenter(QDBusConnection bus);

    OpenPanelResult runModal(const OpenPanelOptions& options) override;

private:
    OpenPanelResult runQtDialog(const OpenPanelOptions& options);

    PortalFileChooser portal_;
};

} // namespace cc::platform::linux_backend
