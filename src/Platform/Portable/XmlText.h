#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cc::platform {

// Text put into XML or markup, and taken out of it: the one escaping and the one unescaping
// for every file and message the app writes or reads by hand.

enum class EscapedQuotes {
    // '&', '<' and '>' only: element text that a desktop notification reads as markup.
    none,
    // '"' as "&quot;" and '\'' as "&#39;" too, as GLib's g_markup_escape_text writes them (so
    // that a GTK program writing the same text back gives the same bytes), safe in attributes.
    both,
};
std::string markupEscaped(std::string_view text, EscapedQuotes quotes);

enum class UnknownReference {
    // The text is refused: nothing is absent when nothing is decoded (for a file the app edits,
    // which may rely on entities of its own DTD).
    refuse,
    // Kept as written, '&' and all (for text only read: an HTML page's "&nbsp;").
    keep,
};
// `text` with XML's five entity references and its character references ("&#233;",
// "&#xE9;") decoded. A reference that names no character (0, a surrogate, above U+10FFFF, a
// malformed one) counts as unknown. Absent only when `unknown` is `refuse` and one was met.
std::optional<std::string> xmlUnescaped(std::string_view text, UnknownReference unknown);

} // namespace cc::platform
