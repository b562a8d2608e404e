#include "Platform/Portable/XmlText.h"

#include "Platform/Portable/Utf8.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace cc::platform {

namespace {

// The longest reference known, "#x10FFFF" or "#1114111", with room to spare: a ';' further on
// ends no reference starting here.
constexpr std::size_t maxReferenceLength = 12;

// Appends what the reference `name` (between "&" and ";") stands for; false for one not known.
bool appendReference(std::string& text, std::string_view name)
{
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, character] : entities) {
        if (name == entity) {
            text += character;
            return true;
        }
    }
    if (name.size() < 2 || name.front() != '#') {
        return false;
    }
    const bool hex = name[1] == 'x';
    const auto digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    return !digits.empty() && digits.front() != '+' && digits.front() != '-' && parsed.ec == std::errc()
        && parsed.ptr == digits.data() + digits.size() && code != 0 && appendUtf8(text, code);
}

} // namespace

std::string markupEscaped(std::string_view text, EscapedQuotes quotes)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += quotes == EscapedQuotes::both ? "&quot;" : "\"";
            break;
        case '\'':
            out += quotes == EscapedQuotes::both ? "&#39;" : "'";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> xmlUnescaped(std::string_view text, UnknownReference unknown)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto amp = text.find('&');
        out += text.substr(0, amp);
        if (amp == std::string_view::npos) {
            break;
        }
        text.remove_prefix(amp);
        // Looked for only as far as a known reference reaches, so that text of many '&' and no
        // ';' is not searched to its end from each of them.
        const auto semicolon = text.substr(0, maxReferenceLength + 2).find(';');
        if (semicolon == std::string_view::npos || !appendReference(out, text.substr(1, semicolon - 1))) {
            if (unknown == UnknownReference::refuse) {
                return std::nullopt;
            }
            out += '&';
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(semicolon + 1);
    }
    return out;
}

} // namespace cc::platform
