#pragma once

#include <string>
#include <string_view>

namespace cc::platform {

// `text` lower-cased by the full Unicode case mapping, not by locale (Ä → ä, Æ → æ, Σ → σ,
// İ → i̇). Bytes that are not valid UTF-8 are kept as they are, so a file name that is not
// UTF-8 still names the same file.
std::string lowercased(std::string_view text);

} // namespace cc::platform
