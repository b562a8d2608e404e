#pragma once

#include <string>
#include <string_view>

namespace cc::platform {

// `text` lower-cased by each character's full Unicode case mapping, the same for every
// locale and without context rules (Ä → ä, Æ → æ, Σ → σ also at a word's end, İ → i̇).
// Bytes that are not valid UTF-8 are kept as they are, so a file name that is not UTF-8
// still names the same file.
std::string lowercased(std::string_view text);

} // namespace cc::platform
