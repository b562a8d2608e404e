#pragma once

#include <string_view>

namespace cc::platform {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no truncated sequence.
bool isValidUtf8(std::string_view bytes);

} // namespace cc::platform
