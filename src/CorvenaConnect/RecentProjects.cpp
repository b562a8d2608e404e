#include "CorvenaConnect/RecentProjects.h"

#include "Platform/Portable/XmlText.h"

#include <charconv>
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
        // An unknown reference is kept as written: the path is only shown and looked for.
        paths.push_back(
            *platform::xmlUnescaped(tag.substr(valueStart, valueEnd - valueStart), platform::UnknownReference::keep));
    }
    return paths;
}

} // namespace cc
