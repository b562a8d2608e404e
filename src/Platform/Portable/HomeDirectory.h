#pragma once

#include <string>

namespace cc::platform {

// The user's home directory, as the user's shell shows it for "~": $HOME, else the home of
// the user's account record; "" when neither is known.
std::string homeDirectory();

} // namespace cc::platform
