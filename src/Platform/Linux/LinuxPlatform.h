#pragma once

#include "Platform/Platform.h"

#include <memory>

namespace cc::platform::linux_backend {

class QtApplication;

// The platform of a Linux desktop session, over an application object that already exists
// (it owns the QApplication, which the other pieces need).
std::unique_ptr<Platform> makeLinuxPlatform(std::unique_ptr<QtApplication> application);

} // namespace cc::platform::linux_backend
