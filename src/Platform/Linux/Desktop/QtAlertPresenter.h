#pragma once

#include "Platform/Alert.h"

namespace cc::platform::linux_backend {

// Alerts as application-modal QMessageBoxes run in a nested event loop. Every button has the
// same role, so no desktop theme reorders them; the first is the default (Return and Enter, from
// whatever widget has the focus and under every platform theme) and one titled "Cancel" answers
// Escape, each once the key is released (see DialogKeys); Space acts only in a text field or on
// a button or list the user moved to with Tab. Closing the
// window answers outside the buttons (0). An alert stays on top; it takes the focus only when
// the application has it or was asked to come to the front just before.
class QtAlertPresenter final : public AlertPresenter {
public:
    AlertResponse runModal(const AlertContent& alert) override;
};

} // namespace cc::platform::linux_backend
