/*
 * Checks escaping text for XML and decoding the references in it. Both work on UTF-8 bytes, and
 * the caller chooses whether quotes are escaped and what an undecodable reference does.
 */
#include "Platform/Portable/XmlText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cc::platform {
namespace {

TEST(XmlText, MarkupIsEscapedWithOrWithoutQuotes)
{
    const std::string text = "R&D <mix> \"final\" it's";
    EXPECT_EQ(markupEscaped(text, EscapedQuotes::none), "R&amp;D &lt;mix&gt; \"final\" it's");
    EXPECT_EQ(markupEscaped(text, EscapedQuotes::both), "R&amp;D &lt;mix&gt; &quot;final&quot; it&#39;s");
    EXPECT_EQ(markupEscaped("caf\xc3\xa9 \xff", EscapedQuotes::both), "caf\xc3\xa9 \xff") << "other bytes pass";
}

TEST(XmlText, ReferencesAreDecodedAndUnknownOnesRefusedOrKept)
{
    struct Case {
        std::string text;
        // A single bad reference makes the whole result nullopt, whereas keep leaves it in the
        // text as written.
        std::optional<std::string> refused; // with UnknownReference::refuse
        std::string kept; // with UnknownReference::keep
    };
    // Decoding happens once: "&amp;lt;" becomes "&lt;" and not "<". Numbers become UTF-8, so 233
    // and xe9 both give c3 a9. Zero, surrogates such as D800 and values above 10FFFF are not
    // characters and are not decoded.
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'", "&<>\"'"},
        {"&#39;&#x27;&#233;&#xe9;&#x1F3B5;", "''\xc3\xa9\xc3\xa9\xf0\x9f\x8e\xb5",
         "''\xc3\xa9\xc3\xa9\xf0\x9f\x8e\xb5"},
        {"&amp;lt;", "&lt;", "&lt;"},
        {"&nbsp;", std::nullopt, "&nbsp;"},
        {"&#X41;", std::nullopt, "&#X41;"},
        {"&#0; &#xD800; &#x110000; &#; &#x; &#-1; &#+1;", std::nullopt,
         "&#0; &#xD800; &#x110000; &#; &#x; &#-1; &#+1;"},
        {"a & b", std::nullopt, "a & b"},
        {"&amp", std::nullopt, "&amp"},
        {"&#x0000000000041;", std::nullopt, "&#x0000000000041;"},
        {std::string(10000, '&'), std::nullopt, std::string(10000, '&')},
    };
    for (const auto& c : cases) {
        // Cut so that the row of 10000 ampersands does not flood a failure message.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(xmlUnescaped(c.text, UnknownReference::refuse), c.refused);
        EXPECT_EQ(xmlUnescaped(c.text, UnknownReference::keep), c.kept);
    }
}

} // namespace
} // namespace cc::platform
