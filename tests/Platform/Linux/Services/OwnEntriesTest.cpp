// Our entries merged into the files users edit: where Thunar's actions file takes ours, what it
// keeps of everything else, and what it refuses to touch.
#include "Platform/Linux/Services/OwnEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cc::platform::linux_backend {
namespace {

const std::string ours =
    "<action>\n\t<name>Add to Corvena</name>\n\t<unique-id>ours-1</unique-id>\n\t<command>x %F</command>\n</action>\n";
const std::vector<OwnEntry> entries = {{"ours-1", ours}};

TEST(OwnEntriesTest, thunarActionsGoInsideTheListWhereverItsTagsHide)
{
    struct Case {
        const char* name;
        std::string current;
        std::string merged;
    };
    const std::vector<Case> cases = {
        {"a list that closes itself", "<?xml version=\"1.0\"?>\n<actions/>\n",
         "<?xml version=\"1.0\"?>\n<actions>\n" + ours + "</actions>\n"},
        {"a comment holding an end tag before the list", "<!-- </actions> -->\n<actions>\n</actions>\n",
         "<!-- </actions> -->\n<actions>\n" + ours + "</actions>\n"},
        {"a processing instruction holding an end tag", "<?x </actions> ?>\n<actions>\n</actions>\n",
         "<?x </actions> ?>\n<actions>\n" + ours + "</actions>\n"},
        {"a comment after the list", "<actions>\n</actions>\n<!-- </actions> -->\n",
         "<actions>\n" + ours + "</actions>\n<!-- </actions> -->\n"},
        {"an end tag in CDATA, a > in an attribute",
         "<actions a=\"x/>y\"><action><name><![CDATA[</actions>]]></name></action></actions>",
         "<actions a=\"x/>y\"><action><name><![CDATA[</actions>]]></name></action>\n" + ours + "</actions>"},
        {"the end tag on a line with others", "<actions><action><name>A</name></action></actions>\n",
         "<actions><action><name>A</name></action>\n" + ours + "</actions>\n"},
        {"ours nested deeper is not ours",
         "<actions><group><action><unique-id>ours-1</unique-id></action></group>\n</actions>",
         "<actions><group><action><unique-id>ours-1</unique-id></action></group>\n" + ours + "</actions>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string merged = mergedThunarActions(c.current, entries);
        EXPECT_EQ(merged, c.merged);
        EXPECT_EQ(mergedThunarActions(merged, entries), merged) << "merged again: unchanged";
        ASSERT_TRUE(thunarActionsFound(merged, {"ours-1"}));
        EXPECT_EQ(thunarActionsFound(merged, {"ours-1"})->count("ours-1"), 1u);
    }
}

TEST(OwnEntriesTest, thunarFileWithCrlfLineEndsGetsNoStrayLineEnd)
{
    const std::string current =
        "<?xml version=\"1.0\"?>\r\n<actions>\r\n<action><unique-id>ours-1</unique-id></action>\r\n"
        "<action><name>Mine</name></action>\r\n</actions>\r\n";
    const std::string merged = mergedThunarActions(current, entries);
    std::string oursCrlf;
    for (const char c : ours) {
        oursCrlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(merged,
              "<?xml version=\"1.0\"?>\r\n<actions>\r\n" + oursCrlf
                  + "<action><name>Mine</name></action>\r\n</actions>\r\n");
    EXPECT_EQ(mergedThunarActions(merged, entries), merged);
}

// Debian's system file: a DOCTYPE whose internal subset holds '>' and ']' in its declarations.
const std::string systemActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE actions [\n"
    "  <!ELEMENT actions (action)+>\n"
    "  <!ELEMENT action (icon|patterns|name|unique-id|command)*>\n"
    "  <!ATTLIST name xml:lang CDATA #IMPLIED>\n"
    "  <!-- ]> in a comment -->\n"
    "  <!ENTITY note \"a ]> b\">\n"
    "]>\n"
    "<actions>\n"
    "  <action>\n"
    "    <icon>utilities-terminal</icon>\n"
    "    <name xml:lang=\"de\">Terminal hier öffnen</name>\n"
    "    <command>for f in %F; do [ -d \"$f\" ] &amp;&amp; exo-open \"$f\"; done</command>\n"
    "    <startup-notify/>\n"
    "  </action>\n"
    "</actions>\n";

TEST(OwnEntriesTest, thunarMergeKeepsASystemFileWithItsDoctype)
{
    const std::string merged = mergedThunarActions(systemActions, entries);
    const auto end = systemActions.rfind("</actions>");
    EXPECT_EQ(merged, systemActions.substr(0, end) + ours + "</actions>\n");
}

TEST(OwnEntriesTest, thunarFilesThatAreNotActionListsAreRefused)
{
    const std::vector<std::string> refused = {
        "<actions>",
        "<actions></action>",
        "<menu/>",
        "<actions/><actions/>",
        "text<actions/>",
        "<actions/>text",
        "<actions><name>&bogus;</name></actions>",
        "<actions><name>&#0;</name></actions>",
        "<actions x=1/>",
        "<actions a=\"1\" a=\"2\"/>",
        "<actions><!-- never closed </actions>",
        "<actions>\xff</actions>",
        "<!DOCTYPE actions [ <!ENTITY x \"]>\" ><actions/>",
        "<actions/><!DOCTYPE actions>",
        "<actions><!ELEMENT x></actions>",
    };
    for (const auto& content : refused) {
        EXPECT_FALSE(thunarActionsFound(content, {"ours-1"})) << content;
        EXPECT_EQ(mergedThunarActions(content, entries), "") << content;
    }
}

TEST(OwnEntriesTest, thunarActionsFoundByCanonicalText)
{
    // Thunar's own rewrite of our block (other escapes, other indentation) reads the same.
    const std::string ourBlock =
        "<action>\n\t<name>It&#39;s</name>\n\t<unique-id>ours-1</unique-id>\n\t<directories/>\n</action>\n";
    const std::string rewritten = "<actions>\n  <action><name>It&apos;s</name><unique-id> ours-1 "
                                  "</unique-id><directories></directories></action>\n</actions>";
    const auto found = thunarActionsFound(rewritten, {"ours-1"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at("ours-1"), thunarActionCanonical(ourBlock));
    const auto renamed = thunarActionsFound(
        "<actions><action><name>Mine</name><unique-id>ours-1</unique-id></action></actions>", {"ours-1"});
    EXPECT_NE(renamed->at("ours-1"), thunarActionCanonical(ourBlock));
}

TEST(OwnEntriesTest, acceleratorsAreTheSameKeyWhateverTheSpelling)
{
    EXPECT_TRUE(sameAccelerator("<Control><Alt>c", "<Alt><Primary>C"));
    EXPECT_TRUE(sameAccelerator("<Ctrl><Mod1>c", "<Primary><Alt>c"));
    EXPECT_FALSE(sameAccelerator("<Control><Alt>c", "<Control><Shift>c"));
    EXPECT_FALSE(sameAccelerator("<Control><Alt>c", "<Control><Alt>v"));
    EXPECT_FALSE(sameAccelerator("<Control><Alt>c", ""));
}

TEST(OwnEntriesTest, thunarAcceleratorLinesAreReplacedInPlace)
{
    const std::string path = "<Actions>/ThunarActions/uca-action-ours-1";
    const std::string current =
        "; comment\n(gtk_accel_path \"" + path + "\" \"F5\")\n(gtk_accel_path \"<Actions>/X\" \"<Primary>q\")\n";
    EXPECT_EQ(thunarAcceleratorsFound(current, {path})->at(path), "F5");
    EXPECT_EQ(mergedThunarAccelerators(current, {{path, "<Primary><Alt>c"}}),
              "; comment\n(gtk_accel_path \"" + path
                  + "\" \"<Primary><Alt>c\")\n(gtk_accel_path \"<Actions>/X\" \"<Primary>q\")\n");
    EXPECT_EQ(mergedThunarAccelerators(current, {{path, std::nullopt}}), current);
    EXPECT_TRUE(thunarAcceleratorTaken(current, "<Control>q", {path}));
    EXPECT_FALSE(thunarAcceleratorTaken(current, "F5", {path})) << "our own line does not take the key";
    EXPECT_FALSE(thunarAcceleratorsFound("(gtk_accel_path \"a\" \"b\") trailing\n", {path}));
    EXPECT_FALSE(thunarAcceleratorsFound("(gtk_accel_path \"a\"\n", {path}));
}

} // namespace
} // namespace cc::platform::linux_backend
