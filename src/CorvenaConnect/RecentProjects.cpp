#include "CorvenaConnect/RecentProjects.h"

#include "Platform/Portable/XmlText.h"

#include <charconv>
#include <optional>
#include <cstdint>
#include <utility>

namespace cc {

namespace {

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

namespace {

// The value of the attribute `name` in `tag` (from after its element name to its end), as XML
// writes attributes: white space of any kind before each, around its "=", and either quote;
// absent when it is not there or the tag is cut before its value ends.
std::optional<std::string_view> attributeValue(std::string_view tag, std::string_view name)
{
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < tag.size() && isXmlSpace(tag[at])) {
            ++at;
        }
    };
    bool spaceBefore = false; // the white space before this word was skipped already
    for (;;) {
        const std::size_t before = at;
        skipSpace();
        if (at >= tag.size() || (at == before && !spaceBefore)) {
            return std::nullopt; // an attribute starts after white space only
        }
        const std::size_t nameStart = at;
        while (at < tag.size() && tag[at] != '=' && !isXmlSpace(tag[at])) {
            ++at;
        }
        const auto attribute = tag.substr(nameStart, at - nameStart);
        const std::size_t nameEnd = at;
        skipSpace();
        if (at < tag.size() && tag[at] != '=') {
            // A word that is no attribute (a tag cut short before another): the next one may be.
            spaceBefore = at > nameEnd;
            continue;
        }
        spaceBefore = false;
        if (at >= tag.size()) {
            return std::nullopt;
        }
        ++at;
        skipSpace();
        if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')) {
            return std::nullopt;
        }
        const char quote = tag[at];
        const auto end = tag.find(quote, at + 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (attribute == name) {
            return tag.substr(at + 1, end - at - 1);
        }
        at = end + 1;
    }
}

} // namespace

// Read by hand rather than with an XML library (expat would serve): one attribute of one kind
// of element is all the app takes from LMMS's file, which it only reads, and a reader that
// stops at nothing it does not understand finds the recent projects in a file a newer LMMS
// wrote with elements this one has never seen.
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
        const auto value = attributeValue(tag.substr(5), "path");
        if (!value) {
            continue;
        }
        // An unknown reference is kept as written: the path is only shown and looked for.
        paths.push_back(*platform::xmlUnescaped(*value, platform::UnknownReference::keep));
    }
    return paths;
}

} // namespace cc
