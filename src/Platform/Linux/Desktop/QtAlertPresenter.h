#pragma once

#include "Platform/Alert.h"

namespace cc::platform::linux_backend {

// Alerts as application-modal QMessageBoxes run in a nested event loop. Every button has the
// same role, so no desktop theme reorders them; the first is the default (Return) and one
// titled "Cancel" answers Escape.
class QtAlertPresenter final : public AlertPresenter {
public:
    AlertResponse runModal(const AlertContent& alert) override;
};

} // namespace cc::platform::linux_backend
