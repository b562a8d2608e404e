#pragma once

#include <string>
#include <string_view>

namespace cc::platform {

// `c` lower-cased when it is an ASCII capital letter; any other byte as it is.
constexpr char asciiLowercase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII letters lower-cased and every other byte kept: for names (extensions,
// folders, schemes, keys) compared with lower-case tables.
std::string asciiLowercase(std::string_view text);

// `text` lower-cased by each character's full Unicode case mapping, the same for every
// locale and without context rules (Ä → ä, Æ → æ, Σ → σ also at a word's end, İ → i̇).
// Bytes that are not valid UTF-8 are kept as they are, so a file name that is not UTF-8
// still names the same file.
std::string lowercased(std::string_view text);

} // namespace cc::platform
