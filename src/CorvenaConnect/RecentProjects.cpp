#include "CorvenaConnect/RecentProjects.h"

#include <charconv>
#include <cstdint>

namespace cc {

namespace {

// Appends the UTF-8 form of `code`; false for a value that is no character.
bool appendUtf8(std::string& text, std::uint32_t code)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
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

// An attribute value with XML's entity and character references undone; an unknown
// reference is kept as written.
std::string xmlUnescaped(std::string_view value)
{
    std::string text;
    while (!value.empty()) {
        const auto amp = value.find('&');
        text += value.substr(0, amp);
        if (amp == std::string_view::npos) {
            break;
        }
        value.remove_prefix(amp);
        const auto semicolon = value.find(';');
        const auto entity = value.substr(1, semicolon == std::string_view::npos ? 0 : semicolon - 1);
        bool known = true;
        if (entity == "amp") {
            text += '&';
        } else if (entity == "lt") {
            text += '<';
        } else if (entity == "gt") {
            text += '>';
        } else if (entity == "quot") {
            text += '"';
        } else if (entity == "apos") {
            text += '\'';
        } else if (entity.size() > 1 && entity.front() == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const auto digits = entity.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            known = !digits.empty() && parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size()
                && appendUtf8(text, code);
        } else {
            known = false;
        }
        if (!known) {
            text += '&';
            value.remove_prefix(1);
            continue;
        }
        value.remove_prefix(semicolon + 1);
    }
    return text;
}

} // namespace

std::vector<std::string> ardourRecentSessions(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    std::vector<std::string> folders;
    for (std::size_t i = 1; i < lines.size(); i += 2) {
        if (!lines[i].empty()) {
            folders.push_back(lines[i]);
        }
    }
    return folders;
}

std::vector<std::string> lmmsRecentProjects(std::string_view text)
{
    std::vector<std::string> paths;
    const auto start = text.find("<recentfiles");
    if (start == std::string_view::npos) {
        return paths;
    }
    auto section = text.substr(start);
    section = section.substr(0, section.find("</recentfiles>"));
    for (auto file = section.find("<file"); file != std::string_view::npos; file = section.find("<file", file + 1)) {
        const auto tagEnd = section.find('>', file);
        const auto tag = section.substr(file, tagEnd == std::string_view::npos ? std::string_view::npos : tagEnd - file);
        const auto attribute = tag.find(" path=\"");
        if (attribute == std::string_view::npos) {
            continue;
        }
        const auto valueStart = attribute + 7;
        const auto valueEnd = tag.find('"', valueStart);
        if (valueEnd == std::string_view::npos) {
            continue;
        }
        paths.push_back(xmlUnescaped(tag.substr(valueStart, valueEnd - valueStart)));
    }
    return paths;
}

} // namespace cc
