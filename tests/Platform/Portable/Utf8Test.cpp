#include "Platform/Portable/Utf8.h"

#include <gtest/gtest.h>

using cc::platform::isValidUtf8;
using cc::platform::prefixOfCharacters;
using cc::platform::replacingInvalidUtf8;
using cc::platform::trimmingWhitespaceAndNewlines;

TEST(Utf8, AcceptsWellFormedTextOnly)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with NUL", std::string("a\0b", 3), true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xB5", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"stray continuation byte", "\x80", false},
        {"truncated sequence", "\xE2\x80", false},
        {"truncated at the end", "ok\xF0\x9F\x8E", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid lead byte", "\xFF", false},
        {"lead byte without continuation", "\xC3(", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
    }
}

TEST(Utf8, ReplacesEachRunOfMalformedBytesWithOneReplacementCharacter)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"well-formed text is kept", "Mix \xE2\x80\xA6 \xF0\x9F\x8E\xB5", "Mix \xE2\x80\xA6 \xF0\x9F\x8E\xB5"},
        {"NUL and newline are kept", std::string("a\0\nb", 4), std::string("a\0\nb", 4)},
        {"one bad byte", "Caf\xE9 Mix", "Caf\xEF\xBF\xBD Mix"},
        {"a run of bad bytes",
         "a\xFF\xFE\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"two runs",
         "\xFF"
         "a\xFF",
         "\xEF\xBF\xBD"
         "a\xEF\xBF\xBD"},
        {"truncated at the end", "ok\xF0\x9F\x8E", "ok\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const auto shown = replacingInvalidUtf8(c.bytes);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_TRUE(isValidUtf8(shown)) << c.name;
    }
}

TEST(Utf8, TrimsWhiteSpaceAndLineBreaksAtBothEnds)
{
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"  Live Set \t\r\n", "Live Set"},
        {"\u00A0\u2003Mix\u3000\u2029", "Mix"},
        {"\u0085a b\u202F", "a b"},
        {" \n ", ""},
        {"caf\u00E9", "caf\u00E9"},
        {"\u200Bzero-width stays\u200B", "\u200Bzero-width stays\u200B"},
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmingWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
    }
}

TEST(Utf8, PrefixCountsCharactersNotBytes)
{
    struct Case {
        const char* text;
        std::size_t count;
        const char* prefix;
    };
    const Case cases[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"\u00E9\u20AC\U0001F3B5x", 3, "\u00E9\u20AC\U0001F3B5"},
        {"\xFF\xFE"
         "ab",
         3,
         "\xFF\xFE"
         "a"},
        {"\xE2\x82", 1, "\xE2"}, // a cut-off sequence: one malformed byte at a time
        {"", 4, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefixOfCharacters(c.text, c.count), c.prefix) << c.text;
    }
}
