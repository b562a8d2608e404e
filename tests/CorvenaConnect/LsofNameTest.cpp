#include "CorvenaConnect/LsofName.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Name fields as lsof 4.95 printed them for real files (LsofNameIntegrationTest makes the
// same files and checks this against the lsof on the machine).
TEST(LsofName, UndoesEveryEscapeLsofPrints)
{
    struct Case {
        const char* field;
        std::string name;
    };
    const Case cases[] = {
        {"/s/M\\xc3\\xbcller.rpp", "/s/M\xc3\xbcller.rpp"}, // UTF-8 under LC_ALL=C
        {"/s/M\xc3\xbcller.rpp", "/s/M\xc3\xbcller.rpp"}, // raw under a UTF-8 locale
        {"/s/new\\nline.rpp", "/s/new\nline.rpp"},
        {"/s/tab\\there.rpp", "/s/tab\there.rpp"},
        {"/s/cr\\rx.rpp", "/s/cr\rx.rpp"},
        {"/s/bs\\b.rpp", "/s/bs\b.rpp"},
        {"/s/ff\\f.rpp", "/s/ff\f.rpp"},
        {"/s/back\\\\slash.rpp", "/s/back\\slash.rpp"},
        {"/s/x\\\\x41.rpp", "/s/x\\x41.rpp"}, // an escaped backslash before "x41"
        {"/s/bad\\xff\\xfe.rpp", "/s/bad\xff\xfe.rpp"}, // invalid UTF-8 comes back as bytes
        {"/s/del\\x7f.rpp", "/s/del\x7f.rpp"},
        {"/s/c1\\xc2\\x85.rpp", "/s/c1\xc2\x85.rpp"}, // an unprintable character
        {"/s/ctl^A\\x7f.rpp", "/s/ctl\x01\x7f.rpp"},
        {"/s/esc^[.rpp", "/s/esc\x1b.rpp"},
        {"/s/vt^K.rpp", "/s/vt\x0b.rpp"},
        {"/s/bel^G.rpp", "/s/bel\x07.rpp"},
        {"/s/fs^\\.rpp", "/s/fs\x1c.rpp"},
        {"/s/rs^^.rpp", "/s/rs\x1e.rpp"},
        {"/s/us^_.rpp", "/s/us\x1f.rpp"},
        {"/s/a^b.rpp", "/s/a^b.rpp"}, // not a control form
        {"/s/caret^", "/s/caret^"},
        {"/s/sp ace (1).rpp", "/s/sp ace (1).rpp"},
        {"/s/emoji\xf0\x9f\x8e\xb5.rpp", "/s/emoji\xf0\x9f\x8e\xb5.rpp"},
        // What lsof never prints is kept as it stands.
        {"/s/odd\\q", "/s/odd\\q"},
        {"/s/short\\x4", "/s/short\\x4"},
        {"/s/nothex\\xzz", "/s/nothex\\xzz"},
        {"/s/trailing\\", "/s/trailing\\"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cc::decodeLsofName(c.field), c.name) << c.field;
    }
}

TEST(LsofName, CaretFormsAreReadBothWays)
{
    // "^A" is the byte 0x01 or the two characters: lsof prints both alike.
    EXPECT_EQ(cc::lsofNameReadings("/s/caret^A.rpp"), (std::vector<std::string>{"/s/caret\x01.rpp", "/s/caret^A.rpp"}));
    // A literal "^" before an escaped backslash: "^\\n" is '^' '\' 'n' read literally.
    EXPECT_EQ(cc::lsofNameReadings("/s/lit^\\\\n.rpp"),
              (std::vector<std::string>{"/s/lit\x1c\n.rpp", "/s/lit^\\n.rpp"}));
    EXPECT_EQ(cc::lsofNameReadings("/s/plain\\n.rpp"), (std::vector<std::string>{"/s/plain\n.rpp"}));
    EXPECT_EQ(cc::lsofNameReadings("/s/a^b"), (std::vector<std::string>{"/s/a^b"}));
    // Two forms: each combination, controls first, literal last.
    EXPECT_EQ(cc::lsofNameReadings("^A^B"), (std::vector<std::string>{"\x01\x02", "^A\x02", "\x01^B", "^A^B"}));
    // "^^" read as itself leaves its second "^" to begin a form of its own: "^^I" is 0x1E 'I',
    // "^" 0x09, or "^^I" as it stands, each once.
    EXPECT_EQ(cc::lsofNameReadings("^^I"), (std::vector<std::string>{"\x1eI", "^\t", "^^I"}));
    EXPECT_EQ(cc::lsofNameReadings("^A^^I").back(), "^A^^I");
    // Many forms: the two uniform readings only.
    EXPECT_EQ(cc::lsofNameReadings("^A^A^A^A^A^A^A^A^A"),
              (std::vector<std::string>{std::string(9, '\x01'), "^A^A^A^A^A^A^A^A^A"}));
}

} // namespace
