#include "Platform/Portable/TextCase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace cc::platform {

std::string asciiLowercase(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return asciiLowercase(c); });
    return out;
}

std::string lowercased(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // A malformed sequence is kept byte for byte.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else if (c < 0x80) {
            out += asciiLowercase(static_cast<char>(c));
        } else {
            // One code point at a time: each character's own full mapping (İ → i̇), without the
            // context rules that turn a word-final Σ into ς, as the platform's lower-casing does.
            icu::UnicodeString character(c);
            character.toLower(icu::Locale::getRoot());
            character.toUTF8String(out);
        }
    }
    return out;
}

} // namespace cc::platform
