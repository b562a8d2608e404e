#include "Platform/Portable/Utf8.h"

#include <cstdint>
#include <optional>

namespace cc::platform {

namespace {

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// The code point starting at `bytes[at]`; absent when the sequence there is malformed.
std::optional<Decoded> decodeAt(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{codePoint, length};
}

bool isWhitespaceOrNewline(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const auto decoded = decodeAt(bytes, at);
        if (!decoded) {
            return false;
        }
        at += decoded->length;
    }
    return true;
}

std::string replacingInvalidUtf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    bool replacing = false;
    for (std::size_t at = 0; at < bytes.size();) {
        if (const auto decoded = decodeAt(bytes, at)) {
            text.append(bytes.substr(at, decoded->length));
            at += decoded->length;
            replacing = false;
        } else {
            if (!replacing) {
                text.append("\xEF\xBF\xBD");
            }
            replacing = true;
            ++at;
        }
    }
    return text;
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text)
{
    while (!text.empty()) {
        const auto decoded = decodeAt(text, 0);
        if (!decoded || !isWhitespaceOrNewline(decoded->codePoint)) {
            break;
        }
        text.remove_prefix(decoded->length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto decoded = decodeAt(text, start);
        if (!decoded || start + decoded->length != text.size() || !isWhitespaceOrNewline(decoded->codePoint)) {
            break;
        }
        text.remove_suffix(decoded->length);
    }
    return text;
}

std::string_view prefixOfCharacters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t characters = 0; at < text.size() && characters < count; ++characters) {
        const auto decoded = decodeAt(text, at);
        at += decoded ? decoded->length : 1;
    }
    return text.substr(0, at);
}

bool appendUtf8(std::string& text, std::uint32_t code)
{
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return false;
    }
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
}

} // namespace cc::platform
