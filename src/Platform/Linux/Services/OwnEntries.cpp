#include "Platform/Linux/Services/OwnEntries.h"

#include "Platform/Portable/TextCase.h"
#include "Platform/Portable/Utf8.h"
#include "Platform/Portable/XmlText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

namespace cc::platform::linux_backend {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Where each piece of an actions file lies, as byte offsets into it.
//
// The scanner below is written by hand rather than on expat, which would parse the file as well
// and report byte offsets: what it must do besides parsing decides. Our actions are spliced into
// the user's own file, which keeps every other byte as it was (comments, blank lines, the order
// and quoting of attributes, a DOCTYPE's internal subset), and a file holding anything this
// cannot place exactly is left alone rather than rewritten; with expat the same offsets would
// still have to be mapped back onto the text for each of those cases, and its entity handling
// (an internal subset's own entities expanded) made to refuse instead. The fuzz target
// ThunarMergeFuzz and its corpus exercise it.
struct ActionsLayout {
    struct Action {
        std::size_t begin = 0; // its '<'
        std::size_t end = 0; // just past its closing '>'
        std::string id; // the decoded, trimmed unique-id
        std::string canonical;
    };
    std::vector<Action> actions; // the root's `<action>` children
    std::size_t rootEnd = 0; // the '<' of `</actions>`, or of `<actions/>` when it closes itself
    bool rootSelfClosing = false;
    std::size_t rootSelfClosingEnd = 0;
};

// A scanner for the XML that Thunar reads and writes: the declaration, a DOCTYPE with its
// internal subset, comments, processing instructions, CDATA, elements with attributes and
// character data with the predefined references. Anything it does not understand ends the
// scan with no layout.
class ActionsScanner {
public:
    explicit ActionsScanner(std::string_view text) : text_(text) {}

    std::optional<ActionsLayout> scan()
    {
        if (!isValidUtf8(text_)) {
            return std::nullopt;
        }
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            at_ = 3;
        }
        bool rootSeen = false;
        bool rootOpen = false;
        std::vector<std::string> open;
        ActionsLayout layout;
        ActionsLayout::Action action;
        std::string childName;
        std::string childText;
        while (at_ < text_.size()) {
            if (text_[at_] != '<') {
                const auto next = std::min(text_.find('<', at_), text_.size());
                const std::string_view data = text_.substr(at_, next - at_);
                if (open.empty()) {
                    if (!trimmed(data).empty()) {
                        return std::nullopt; // text outside the root
                    }
                } else {
                    // A reference XML does not define is refused: a file that relies on its own
                    // DTD's entities is not one this edits.
                    const auto decoded = xmlUnescaped(data, UnknownReference::refuse);
                    if (!decoded) {
                        return std::nullopt;
                    }
                    if (open.size() >= 3) {
                        childText += *decoded;
                    }
                }
                at_ = next;
                continue;
            }
            const std::string_view rest = text_.substr(at_);
            if (rest.substr(0, 4) == "<!--") {
                if (!skipPast("-->", 4)) {
                    return std::nullopt;
                }
            } else if (rest.substr(0, 2) == "<?") {
                if (!skipPast("?>", 2)) {
                    return std::nullopt;
                }
            } else if (rest.substr(0, 9) == "<![CDATA[") {
                const auto end = text_.find("]]>", at_ + 9);
                if (open.empty() || end == std::string_view::npos) {
                    return std::nullopt;
                }
                if (open.size() >= 3) {
                    childText += text_.substr(at_ + 9, end - at_ - 9);
                }
                at_ = end + 3;
            } else if (rest.substr(0, 9) == "<!DOCTYPE") {
                if (rootSeen || !skipDoctype()) {
                    return std::nullopt;
                }
            } else if (rest.substr(0, 2) == "</") {
                const std::size_t tagBegin = at_;
                at_ += 2;
                const std::string_view name = readName();
                skipSpace();
                if (name.empty() || at_ >= text_.size() || text_[at_] != '>' || open.empty() || open.back() != name) {
                    return std::nullopt;
                }
                ++at_;
                if (open.size() == 3 && open[1] == "action") {
                    std::string value(trimmed(childText));
                    if (childName == "unique-id") {
                        action.id = value;
                    }
                    action.canonical += value + "\n";
                } else if (open.size() == 2 && name == "action") {
                    action.end = at_;
                    layout.actions.push_back(std::move(action));
                    action = {};
                } else if (open.size() == 1) {
                    layout.rootEnd = tagBegin;
                    rootOpen = false;
                }
                open.pop_back();
            } else if (rest.size() > 1 && rest[1] != '!') {
                const std::size_t tagBegin = at_;
                ++at_;
                const std::string_view name = readName();
                if (name.empty()) {
                    return std::nullopt;
                }
                const std::size_t attributesBegin = at_;
                bool selfClosing = false;
                if (!skipAttributes(selfClosing)) {
                    return std::nullopt;
                }
                const std::string_view attributes =
                    trimmed(text_.substr(attributesBegin, at_ - attributesBegin - (selfClosing ? 2 : 1)));
                if (open.empty()) {
                    if (rootSeen || name != "actions") {
                        return std::nullopt;
                    }
                    rootSeen = true;
                    if (selfClosing) {
                        layout.rootSelfClosing = true;
                        layout.rootEnd = tagBegin;
                        layout.rootSelfClosingEnd = at_;
                        continue;
                    }
                    rootOpen = true;
                } else if (open.size() == 1 && name == "action") {
                    action = {};
                    action.begin = tagBegin;
                    if (selfClosing) {
                        action.end = at_;
                        layout.actions.push_back(std::move(action));
                        action = {};
                        continue;
                    }
                } else if (open.size() == 2 && open.back() == "action") {
                    childName = std::string(name);
                    childText.clear();
                    action.canonical +=
                        std::string(name) + (attributes.empty() ? "" : " ") + std::string(attributes) + "=";
                    if (selfClosing) {
                        action.canonical += "\n";
                    }
                } else if (open.size() >= 3) {
                    childText += "<" + std::string(name) + ">";
                }
                if (!selfClosing) {
                    open.emplace_back(name);
                }
            } else {
                return std::nullopt;
            }
        }
        if (!rootSeen || rootOpen || !open.empty()) {
            return std::nullopt;
        }
        return layout;
    }

private:
    bool skipPast(std::string_view terminator, std::size_t from)
    {
        const auto end = text_.find(terminator, at_ + from);
        if (end == std::string_view::npos) {
            return false;
        }
        at_ = end + terminator.size();
        return true;
    }

    void skipSpace()
    {
        while (at_ < text_.size() && isSpace(text_[at_])) {
            ++at_;
        }
    }

    std::string_view readName()
    {
        const std::size_t begin = at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (isSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' || c == '&') {
                break;
            }
            ++at_;
        }
        return text_.substr(begin, at_ - begin);
    }

    // Past the attributes and the '>' or "/>" that ends a start tag.
    bool skipAttributes(bool& selfClosing)
    {
        std::set<std::string_view> names;
        for (;;) {
            const std::size_t before = at_;
            skipSpace();
            if (at_ >= text_.size()) {
                return false;
            }
            if (text_[at_] == '>') {
                ++at_;
                return true;
            }
            if (text_.substr(at_, 2) == "/>") {
                at_ += 2;
                selfClosing = true;
                return true;
            }
            if (at_ == before) {
                return false; // attributes are separated by white space
            }
            const std::string_view name = readName();
            if (name.empty() || !names.insert(name).second) {
                return false;
            }
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '=') {
                return false;
            }
            ++at_;
            skipSpace();
            if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
                return false;
            }
            const char quote = text_[at_];
            const auto end = text_.find(quote, at_ + 1);
            if (end == std::string_view::npos) {
                return false;
            }
            const std::string_view value = text_.substr(at_ + 1, end - at_ - 1);
            if (value.find('<') != std::string_view::npos || !xmlUnescaped(value, UnknownReference::refuse)) {
                return false;
            }
            at_ = end + 1;
        }
    }

    // `<!DOCTYPE name ... [internal subset]>`: quoted literals, and comments and processing
    // instructions inside the subset, may hold any of the characters that end it.
    bool skipDoctype()
    {
        at_ += 9;
        bool inSubset = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                const auto end = text_.find(c, at_ + 1);
                if (end == std::string_view::npos) {
                    return false;
                }
                at_ = end + 1;
            } else if (inSubset && text_.substr(at_, 4) == "<!--") {
                if (!skipPast("-->", 4)) {
                    return false;
                }
            } else if (inSubset && text_.substr(at_, 2) == "<?") {
                if (!skipPast("?>", 2)) {
                    return false;
                }
            } else if (c == '[' && !inSubset) {
                inSubset = true;
                ++at_;
            } else if (c == ']' && inSubset) {
                inSubset = false;
                ++at_;
            } else if (c == '>' && !inSubset) {
                ++at_;
                return true;
            } else {
                ++at_;
            }
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The line end a file uses: CRLF when its first line ends so.
std::string lineEndOf(std::string_view text)
{
    const auto newline = text.find('\n');
    return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

std::string withLineEnd(std::string_view text, std::string_view lineEnd)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

bool contains(const std::vector<std::string>& ids, std::string_view id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const OwnEntry* entryFor(const std::vector<OwnEntry>& entries, std::string_view id)
{
    for (const auto& entry : entries) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<std::string> idsOf(const std::vector<OwnEntry>& entries)
{
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        ids.push_back(entry.id);
    }
    return ids;
}

// A piece of a file to replace: [begin, end) by `text`.
struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

std::string applied(std::string_view current, std::vector<Edit> edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(current.size() + 4096);
    std::size_t at = 0;
    for (const auto& edit : edits) {
        out.append(current.substr(at, edit.begin - at));
        out += edit.text;
        at = edit.end;
    }
    out.append(current.substr(at));
    return out;
}

// A whole line's worth of [begin, end): with the blanks before it on its line and its line end.
void widenToLine(std::string_view text, std::size_t& begin, std::size_t& end)
{
    std::size_t start = begin;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) {
        --start;
    }
    if (start == 0 || text[start - 1] == '\n') {
        begin = start;
    }
    if (text.substr(end, 2) == "\r\n") {
        end += 2;
    } else if (end < text.size() && text[end] == '\n') {
        ++end;
    }
}

// Line-based files (the accelerator lists): each line with where it starts and ends (its line
// end included).
struct Line {
    std::size_t begin;
    std::size_t end;
    std::string_view text; // without its line end
};

std::vector<Line> linesOf(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto newline = text.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t textEnd = newline == std::string_view::npos ? text.size() : newline;
        if (textEnd > at && text[textEnd - 1] == '\r') {
            --textEnd;
        }
        lines.push_back({at, end, text.substr(at, textEnd - at)});
        at = end;
    }
    return lines;
}

// `current` with the lines of entries that have content replaced (the first line of each; later
// duplicates go) and the entries not found appended, each a line of its own.
std::string mergedLines(std::string_view current, const std::vector<OwnEntry>& entries,
                        const std::vector<std::pair<std::size_t, std::string>>& lineIds,
                        std::string (*lineFor)(const OwnEntry&))
{
    const std::string lineEnd = lineEndOf(current);
    const auto lines = linesOf(current);
    std::vector<Edit> edits;
    std::set<std::string> done;
    for (const auto& [index, id] : lineIds) {
        const OwnEntry* entry = entryFor(entries, id);
        if (entry == nullptr || !entry->content) {
            continue;
        }
        const Line& line = lines[index];
        const std::string_view ending =
            current.substr(line.begin + line.text.size(), line.end - line.begin - line.text.size());
        edits.push_back(
            {line.begin, line.end, done.insert(id).second ? lineFor(*entry) + std::string(ending) : std::string()});
    }
    std::string appended;
    for (const auto& entry : entries) {
        if (entry.content && done.count(entry.id) == 0) {
            appended += lineFor(entry) + lineEnd;
        }
    }
    std::string merged = applied(current, std::move(edits));
    if (!appended.empty() && !merged.empty() && merged.back() != '\n') {
        // The last line ends: a CR already there only needs its LF.
        merged += merged.back() == '\r' ? std::string("\n") : lineEnd;
    }
    return merged + appended;
}

// A GTK accelerator name as a comparable key: its modifiers, sorted, and the key in lower case.
std::string acceleratorKey(std::string_view name)
{
    std::vector<std::string> modifiers;
    while (!name.empty() && name.front() == '<') {
        const auto close = name.find('>');
        if (close == std::string_view::npos) {
            break;
        }
        std::string modifier;
        for (const char c : name.substr(1, close - 1)) {
            modifier += asciiLowercase(c);
        }
        if (modifier == "primary" || modifier == "ctrl" || modifier == "ctl") {
            modifier = "control";
        } else if (modifier == "mod1") {
            modifier = "alt";
        }
        modifiers.push_back(modifier);
        name.remove_prefix(close + 1);
    }
    std::sort(modifiers.begin(), modifiers.end());
    modifiers.erase(std::unique(modifiers.begin(), modifiers.end()), modifiers.end());
    std::string key;
    for (const auto& modifier : modifiers) {
        key += "<" + modifier + ">";
    }
    for (const char c : trimmed(name)) {
        key += asciiLowercase(c);
    }
    return key;
}

// One `(gtk_accel_path "PATH" "KEY")` line read, or absent when the line is not one.
struct AccelPathLine {
    std::string path;
    std::string key;
};

bool readSchemeString(std::string_view line, std::size_t& at, std::string& out)
{
    if (at >= line.size() || line[at] != '"') {
        return false;
    }
    for (++at; at < line.size(); ++at) {
        if (line[at] == '\\') {
            if (++at >= line.size()) {
                return false;
            }
            out += line[at];
        } else if (line[at] == '"') {
            ++at;
            return true;
        } else {
            out += line[at];
        }
    }
    return false;
}

// Every line of an accelerator map: blank, a comment, or an accel path (the comments hold the
// defaults Thunar wrote out). False when some line is none of these.
bool readThunarAccelerators(std::string_view current, std::vector<std::pair<std::size_t, AccelPathLine>>& out)
{
    if (!isValidUtf8(current)) {
        return false;
    }
    const auto lines = linesOf(current);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        std::size_t at = 0;
        while (at < line.size() && isSpace(line[at])) {
            ++at;
        }
        if (at == line.size() || line[at] == ';') {
            continue;
        }
        constexpr std::string_view head = "(gtk_accel_path";
        if (line.substr(at, head.size()) != head) {
            return false;
        }
        at += head.size();
        AccelPathLine entry;
        const auto skip = [&] {
            while (at < line.size() && isSpace(line[at])) {
                ++at;
            }
        };
        skip();
        if (!readSchemeString(line, at, entry.path)) {
            return false;
        }
        skip();
        if (!readSchemeString(line, at, entry.key)) {
            return false;
        }
        skip();
        if (at >= line.size() || line[at] != ')') {
            return false;
        }
        ++at;
        skip();
        if (at < line.size() && line[at] != ';') {
            return false;
        }
        out.emplace_back(i, std::move(entry));
    }
    return true;
}

std::string schemeString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string thunarAcceleratorLine(const OwnEntry& entry)
{
    return "(gtk_accel_path " + schemeString(entry.id) + " " + schemeString(*entry.content) + ")";
}

// Nautilus's lines: `KEY SCRIPT NAME`, comments starting with ';'.
std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> nautilusLines(std::string_view current)
{
    std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> out;
    const auto lines = linesOf(current);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        if (line.empty() || line.front() == ';') {
            continue;
        }
        const auto space = line.find(' ');
        out.push_back({i,
                       {std::string(line.substr(0, space)),
                        space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1))}});
    }
    return out;
}

std::string nautilusAcceleratorLine(const OwnEntry& entry)
{
    return *entry.content + " " + entry.id;
}

} // namespace

std::optional<FoundEntries> thunarActionsFound(std::string_view current, const std::vector<std::string>& ids)
{
    if (current.empty()) {
        return FoundEntries{};
    }
    const auto layout = ActionsScanner(current).scan();
    if (!layout) {
        return std::nullopt;
    }
    FoundEntries found;
    for (const auto& action : layout->actions) {
        if (contains(ids, action.id)) {
            found.emplace(action.id, action.canonical);
        }
    }
    return found;
}

std::string thunarActionCanonical(std::string_view block)
{
    const std::string file = "<actions>" + std::string(block) + "</actions>";
    const auto layout = ActionsScanner(file).scan();
    return layout && layout->actions.size() == 1 ? layout->actions.front().canonical : std::string();
}

std::string mergedThunarActions(std::string_view current, const std::vector<OwnEntry>& entries)
{
    if (current.empty()) {
        std::string ours;
        for (const auto& entry : entries) {
            if (entry.content) {
                ours += *entry.content;
            }
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + ours + "</actions>\n";
    }
    const auto layout = ActionsScanner(current).scan();
    if (!layout) {
        return {};
    }
    const std::string lineEnd = lineEndOf(current);
    std::vector<Edit> edits;
    std::set<std::string> done;
    for (const auto& action : layout->actions) {
        const OwnEntry* entry = entryFor(entries, action.id);
        if (entry == nullptr || !entry->content) {
            continue;
        }
        std::size_t begin = action.begin;
        std::size_t end = action.end;
        widenToLine(current, begin, end);
        // The first of ours takes the new block; a second copy of the same id goes.
        edits.push_back(
            {begin, end, done.insert(action.id).second ? withLineEnd(*entry->content, lineEnd) : std::string()});
    }
    std::string ours;
    for (const auto& entry : entries) {
        if (entry.content && done.count(entry.id) == 0) {
            ours += withLineEnd(*entry.content, lineEnd);
        }
    }
    if (!ours.empty() && !edits.empty()) {
        edits.front().text += ours; // beside the first of ours, to keep them together
    } else if (!ours.empty()) {
        if (layout->rootSelfClosing) {
            edits.push_back({layout->rootEnd, layout->rootSelfClosingEnd, "<actions>" + lineEnd + ours + "</actions>"});
        } else {
            // Before the line of `</actions>`, or on a line of their own just before the tag.
            // (A stray CR counts as a blank here: a line end put after it would read as CRLF.)
            std::size_t at = layout->rootEnd;
            while (at > 0 && (current[at - 1] == ' ' || current[at - 1] == '\t' || current[at - 1] == '\r')) {
                --at;
            }
            edits.push_back({at, at, at == 0 || current[at - 1] == '\n' ? ours : lineEnd + ours});
        }
    }
    return applied(current, std::move(edits));
}

std::optional<FoundEntries> thunarAcceleratorsFound(std::string_view current, const std::vector<std::string>& ids)
{
    std::vector<std::pair<std::size_t, AccelPathLine>> lines;
    if (!readThunarAccelerators(current, lines)) {
        return std::nullopt;
    }
    FoundEntries found;
    for (const auto& [index, line] : lines) {
        if (contains(ids, line.path)) {
            found.emplace(line.path, line.key);
        }
    }
    return found;
}

bool thunarAcceleratorMapDump(std::string_view current)
{
    return current.rfind("; thunar GtkAccelMap rc-file", 0) == 0;
}

bool thunarAcceleratorMentioned(std::string_view current, std::string_view id)
{
    const std::string named = "(gtk_accel_path " + schemeString(id) + " ";
    for (const auto& line : linesOf(current)) {
        std::string_view text = line.text;
        const auto start = text.find_first_not_of(" \t;");
        if (start != std::string_view::npos && text.substr(start).rfind(named, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool thunarAcceleratorTaken(std::string_view current, std::string_view key, const std::vector<std::string>& ids)
{
    std::vector<std::pair<std::size_t, AccelPathLine>> lines;
    readThunarAccelerators(current, lines);
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
        return !contains(ids, line.second.path) && sameAccelerator(line.second.key, key);
    });
}

std::string mergedThunarAccelerators(std::string_view current, const std::vector<OwnEntry>& entries)
{
    std::vector<std::pair<std::size_t, AccelPathLine>> lines;
    if (!readThunarAccelerators(current, lines)) {
        return {};
    }
    const auto ids = idsOf(entries);
    std::vector<std::pair<std::size_t, std::string>> lineIds;
    for (const auto& [index, line] : lines) {
        if (contains(ids, line.path)) {
            lineIds.emplace_back(index, line.path);
        }
    }
    return mergedLines(current, entries, lineIds, thunarAcceleratorLine);
}

FoundEntries nautilusAcceleratorsFound(std::string_view current, const std::vector<std::string>& ids)
{
    FoundEntries found;
    for (const auto& [index, line] : nautilusLines(current)) {
        if (contains(ids, line.second)) {
            found.emplace(line.second, line.first);
        }
    }
    return found;
}

bool nautilusAcceleratorTaken(std::string_view current, std::string_view key, const std::vector<std::string>& ids)
{
    const auto lines = nautilusLines(current);
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
        return !contains(ids, line.second.second) && sameAccelerator(line.second.first, key);
    });
}

std::string mergedNautilusAccelerators(std::string_view current, const std::vector<OwnEntry>& entries)
{
    const auto ids = idsOf(entries);
    std::vector<std::pair<std::size_t, std::string>> lineIds;
    for (const auto& [index, line] : nautilusLines(current)) {
        if (contains(ids, line.second)) {
            lineIds.emplace_back(index, line.second);
        }
    }
    return mergedLines(current, entries, lineIds, nautilusAcceleratorLine);
}

bool sameAccelerator(std::string_view a, std::string_view b)
{
    return acceleratorKey(a) == acceleratorKey(b);
}

} // namespace cc::platform::linux_backend
