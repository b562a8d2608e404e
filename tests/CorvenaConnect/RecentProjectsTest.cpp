#include "CorvenaConnect/RecentProjects.h"

#include <gtest/gtest.h>

namespace {

using Paths = std::vector<std::string>;

TEST(RecentProjects, Ardour)
{
    // As ardour7-new_empty_session writes it: the snapshot name, then the session folder.
    EXPECT_EQ(cc::ardourRecentSessions("M\xc3\xbcller\n/tmp/s/Sess\nOld\n/home/u/Old\n"),
              (Paths{"/tmp/s/Sess", "/home/u/Old"}));
    EXPECT_EQ(cc::ardourRecentSessions("Name only\n"), Paths{});
    EXPECT_EQ(cc::ardourRecentSessions("A\n/a\nB\n"), Paths{"/a"});
    EXPECT_EQ(cc::ardourRecentSessions(""), Paths{});
}

TEST(RecentProjects, Lmms)
{
    const auto rc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lmms-config-file>\n<lmms version=\"1.2.2\">\n"
                    "  <recentfiles>\n    <file path=\"/home/u/lmms/Rock &amp; Roll &#252;&#x41;.mmpz\"/>\n"
                    "    <file path=\"relative/song.mmp\"/>\n    <file name=\"x\"/>\n    <file path=\"/a&bogus;b\"/>\n"
                    "  </recentfiles>\n  <paths workingdir=\"/home/u/lmms\"/>\n  <file path=\"/not/recent.mmp\"/>\n"
                    "</lmms>\n";
    EXPECT_EQ(cc::lmmsRecentProjects(rc),
              (Paths{"/home/u/lmms/Rock & Roll \xc3\xbc"
                     "A.mmpz",
                     "relative/song.mmp", "/a&bogus;b"}));
    EXPECT_EQ(cc::lmmsRecentProjects("<lmms><recentfiles/></lmms>"), Paths{});
    EXPECT_EQ(cc::lmmsRecentProjects("<lmms><recentfiles><file path=\"/cut"), Paths{});
    EXPECT_EQ(cc::lmmsRecentProjects("<lmms/>"), Paths{});
    EXPECT_EQ(cc::lmmsRecentProjects("<recentfiles><file path=\"/x&#0;y&#xD800;\"/></recentfiles>"),
              Paths{"/x&#0;y&#xD800;"})
        << "references to no character are kept as written";
}

// Attributes as any XML writer may put them: either quote, any white space before them and
// around "=", other attributes first; an attribute whose name only ends in "path" is another.
TEST(RecentProjects, LmmsAttributesInEveryFormXmlAllows)
{
    const std::pair<std::string, Paths> rows[] = {
        {"<file path='/single.mmp'/>", {"/single.mmp"}},
        {"<file\tpath=\"/tab.mmp\"/>", {"/tab.mmp"}},
        {"<file\n  path = \"/spaced.mmp\" />", {"/spaced.mmp"}},
        {"<file name=\"a\" path='/second \"q\".mmp'/>", {"/second \"q\".mmp"}},
        {"<file xpath=\"/not.mmp\"/>", {}},
        {"<file name=\"path='/inside.mmp'\"/>", {}},
        {"<file path=/unquoted.mmp/>", {}},
        {"<file path='/cut", {}},
    };
    for (const auto& [tag, paths] : rows) {
        EXPECT_EQ(cc::lmmsRecentProjects("<recentfiles>" + tag + "</recentfiles>"), paths) << tag;
    }
}

TEST(RecentProjects, LmmsTagsAreReadOnceEachWhereverTheyAreCut)
{
    const std::pair<const char*, Paths> rows[] = {
        {"<recentfiles><files path=\"/no\"/><file path=\"/yes\"/></recentfiles>", Paths{"/yes"}},
        {"<recentfiles><file path=\"/a\"", Paths{"/a"}},
        {"<recentfiles><file <file path=\"/b\"/></recentfiles>", Paths{"/b"}},
        {"<recentfiles><file\n path=\"/c\"\n/><file/><file></file></recentfiles>", Paths{"/c"}},
        {"<recentfiles><file path=\"/&&amp;&#x26;&#0000000000038;\"/></recentfiles>", Paths{"/&&&&#0000000000038;"}},
        {"<recentfiles><file path=\"&amp\"/></recentfiles>", Paths{"&amp"}},
    };
    for (const auto& [text, paths] : rows) {
        EXPECT_EQ(cc::lmmsRecentProjects(text), paths) << text;
    }
}

} // namespace
