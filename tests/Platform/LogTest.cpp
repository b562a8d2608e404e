#include "Platform/Log.h"
#include "Doubles/RecordingLog.h"

#include <gtest/gtest.h>

#include <thread>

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

namespace {

// Rounds of a decision made again and again: each round's debug lines, and whether that round
// is written (only when its lines differ from the previous round's).
TEST(RepeatedDecisionLog, ARoundIsWrittenOnlyWhenItsLinesChange)
{
    struct Round {
        std::vector<std::string> lines;
        bool written;
    };
    const std::vector<Round> rounds{
        {{"session of REAPER: /a", "by the newest open session document"}, true},
        {{"session of REAPER: /a", "by the newest open session document"}, false},
        {{"session of REAPER: /a", "by the newest open session document"}, false},
        {{"session of REAPER: /b", "by the newest open session document"}, true},
        {{"session of REAPER: /a", "by the newest open session document"}, true},
        {{"session of REAPER: /a"}, true},
        {{}, true},
        {{}, false},
        {{"session of REAPER: /a"}, true},
    };
    cc::doubles::RecordingLog log;
    cc::platform::RepeatedDecisionLog decisions;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE(i);
        {
            const cc::platform::RepeatedDecisionLog::Round round(decisions);
            for (const auto& line : rounds[i].lines) {
                cc::platform::logDebug(LogCategory::session, [&] { return line; });
            }
            EXPECT_EQ(log.texts(LogCategory::session), expected) << "held while the round runs";
        }
        if (rounds[i].written) {
            expected.insert(expected.end(), rounds[i].lines.begin(), rounds[i].lines.end());
        }
        EXPECT_EQ(log.texts(LogCategory::session), expected);
    }
}

TEST(RepeatedDecisionLog, WarningsAndOtherThreadsAreNotHeld)
{
    cc::doubles::RecordingLog log;
    cc::platform::RepeatedDecisionLog decisions;
    for (int i = 0; i < 2; ++i) {
        const cc::platform::RepeatedDecisionLog::Round round(decisions);
        cc::platform::logWarning(LogCategory::session, [] { return std::string("lsof timed out"); });
        std::thread([] {
            cc::platform::logDebug(LogCategory::watch, [] { return std::string("another thread's line"); });
        }).join();
        EXPECT_EQ(log.texts(LogCategory::session).size(), static_cast<std::size_t>(i + 1))
            << "a warning waits for nothing";
        EXPECT_EQ(log.texts(LogCategory::watch).size(), static_cast<std::size_t>(i + 1));
    }
    // A control byte in a held line is escaped once it is written, as any line is.
    {
        const cc::platform::RepeatedDecisionLog::Round round(decisions);
        cc::platform::logDebug(LogCategory::session, [] { return std::string("/a/two\nlines"); });
    }
    EXPECT_EQ(log.texts(LogCategory::session).back(), "/a/two\\nlines");
}

} // namespace
