#include "CorvenaConnect/RecentProjects.h"

#include <charconv>
#include <cstdint>
#include <utility>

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

// The longest reference the reader knows, "#x10FFFF" or "#1114111", with room to spare: a
// ';' further on ends no reference starting here.
constexpr std::size_t maxReferenceLength = 12;

// Appends what the reference `name` (between "&" and ";") stands for; false for one the
// reader does not know.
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
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const auto digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    return !digits.empty() && parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size()
        && appendUtf8(text, code);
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
        // Looked for only as far as a known reference reaches, so that a value of many '&'
        // and no ';' is not searched to its end from each of them.
        const auto semicolon = value.substr(0, maxReferenceLength + 2).find(';');
        if (semicolon == std::string_view::npos || !appendReference(text, value.substr(1, semicolon - 1))) {
            text += '&';
            value.remove_prefix(1);
            continue;
        }
        value.remove_prefix(semicolon + 1);
    }
    return text;
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::vector<std::string> ardourRecentSessions(std::string_view text)
{
    // Lines in pairs: a name, then a folder.
    std::vector<std::string> folders;
    bool folderLine = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (folderLine && !line.empty()) {
            folders.emplace_back(line);
        }
        folderLine = !folderLine;
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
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
    // Each tag is read once, from its "<file" to its ">" (or the end of the section), and the
    // next one looked for after it: one pass over the section however the tags are cut.
    std::size_t from = 0;
    for (;;) {
        const auto file = section.find("<file", from);
        if (file == std::string_view::npos) {
            break;
        }
        const auto nameEnd = file + 5;
        if (nameEnd < section.size() && !isXmlSpace(section[nameEnd]) && section[nameEnd] != '/'
            && section[nameEnd] != '>') {
            from = nameEnd; // another element, such as <files>
            continue;
        }
        const auto tagEnd = section.find('>', nameEnd);
        const auto tag =
            section.substr(file, tagEnd == std::string_view::npos ? std::string_view::npos : tagEnd - file);
        from = tagEnd == std::string_view::npos ? section.size() : tagEnd + 1;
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
