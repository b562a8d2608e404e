#include "Platform/Log.h"
#include "Doubles/RecordingLog.h"

#include <gtest/gtest.h>

using cc::platform::escapedLogText;
using cc::platform::LogCategory;
using cc::platform::LogLevel;

namespace {

TEST(Log, FileNamesComeOutOnOneLineWithTheirControlCharactersEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/home/me/Mix 1 — final.wav", "/home/me/Mix 1 — final.wav"},
        {"/a/two\nlines.wav", "/a/two\\nlines.wav"},
        {"/a/tab\there\r.wav", "/a/tab\\there\\r.wav"},
        {"/a/\x1b[31mred\x1b[0m.wav", "/a/\\x1b[31mred\\x1b[0m.wav"},
        {"/a/csi\xc2\x9b"
         "31m.wav",
         "/a/csi\\xc2\\x9b31m.wav"},
        {"/a/del\x7f.wav", "/a/del\\x7f.wav"},
        {"/a/back\\slash.wav", "/a/back\\\\slash.wav"},
        {"/a/not utf8 \xff\xfe.wav", "/a/not utf8 \\xff\\xfe.wav"},
        {"/a/cut \xe2\x80", "/a/cut \\xe2\\x80"},
        {"/a/line\xe2\x80\xa8sep", "/a/line\\xe2\\x80\\xa8sep"},
        {std::string("/a/nul\0byte", 11), "/a/nul\\x00byte"},
        // Bidirectional controls, which would show the rest of a name reversed or moved.
        {"/a/take\u202e3vaw.exe\u202c", "/a/take\\xe2\\x80\\xae3vaw.exe\\xe2\\x80\\xac"},
        {"/a/\u200e\u200f\u061c", "/a/\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
        {"/a/\u202a\u202b\u202d", "/a/\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xad"},
        {"/a/\u2066\u2067\u2068\u2069", "/a/\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        // Their neighbours are text.
        {"/a/\u2029x\u2030\u2065\u206a\u2010", "/a/\\xe2\\x80\\xa9x\u2030\u2065\u206a\u2010"},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(escapedLogText(raw), expected);
    }
    cc::doubles::RecordingLog log;
    cc::platform::writeLog(LogCategory::watch, LogLevel::debug, "ignored /a/two\nlines.wav");
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].text, "ignored /a/two\\nlines.wav");
}

TEST(Log, ALineThatIsOffIsNeverMade)
{
    int made = 0;
    const auto make = [&] {
        ++made;
        return std::string("line");
    };
    cc::platform::logDebug(LogCategory::copy, make); // no sink at all
    {
        cc::doubles::RecordingLog quiet(/*debug=*/false);
        cc::platform::logDebug(LogCategory::copy, make);
        cc::platform::logWarning(LogCategory::copy, make);
        EXPECT_EQ(quiet.lines().size(), 1U);
        EXPECT_EQ(quiet.lines()[0].level, LogLevel::warning);
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(cc::platform::logDestination(), "nowhere");
}

} // namespace
