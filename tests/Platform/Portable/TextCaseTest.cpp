#include "Platform/Portable/TextCase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TextCase, AsciiLowerCasingFoldsOnlyAsciiLetters)
{
    struct Row {
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"Mix.WAV", "mix.wav"},
        {"AZaz@[`{09", "azaz@[`{09"}, // the letters' neighbours stay
        {"\u00c4RGER \u0130", "\u00c4rger \u0130"}, // letters beyond ASCII stay
        {"Inv\xff\xc3X", "inv\xff\xc3x"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(cc::platform::asciiLowercase(row.text), row.expected);
    }
}

TEST(TextCase, LowerCasesEachCharacterByItsFullMappingWithoutContextOrLocale)
{
    struct Row {
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"Live SET 2", "live set 2"},
        {"\u00c4RGER \u00c6BLE \u00d8L", "\u00e4rger \u00e6ble \u00f8l"},
        {"\u03a3", "\u03c3"},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3"}, // no final ς: the same rule everywhere
        {"\u0130stanbul", "i\u0307stanbul"}, // İ: i with a combining dot, in every locale
        {"I", "i"}, // no Turkish dotless ı
        {"\u01c5", "\u01c6"}, // a title-case digraph
        {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},
        {"\U00010400", "\U00010428"}, // outside the basic plane
        {"\u00df \u00e4", "\u00df \u00e4"}, // already lower case
        {"Inv\xff\xfeX\xc3", "inv\xff\xfex\xc3"}, // malformed bytes kept, a cut sequence too
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(cc::platform::lowercased(row.text), row.expected);
    }
}
