#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cc::platform {

// True when `bytes` are well-formed UTF-8: no stray continuation bytes, no truncated or
// overlong sequences, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Appends the UTF-8 form of the code point `code`; false (nothing appended) for a value that is
// no character (a surrogate, above U+10FFFF).
bool appendUtf8(std::string& text, std::uint32_t code);

// `bytes` with each maximal run of bytes that is not well-formed UTF-8 replaced by U+FFFD,
// for showing a name that came from the file system.
std::string replacingInvalidUtf8(std::string_view bytes);

// `text` without white space and line breaks at both ends: U+0009–U+000D, U+0085 and the
// Unicode separators (U+0020, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 are kept.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// The first `count` characters (code points) of `text`, or all of it when it holds no more.
// A malformed byte counts as one character.
std::string_view prefixOfCharacters(std::string_view text, std::size_t count);

} // namespace cc::platform
