/*
 * Checks how URLs built from plain paths are split and joined, then the text GoogleTest prints for
 * the value types. The path checks run from one table, so a new case is a new row. The printing
 * checks compare whole strings and so fix the format exactly.
 */
#include "Platform/Portable/FileUrl.h"
#include "Platform/Portable/FileVersion.h"
#include "Platform/Portable/Uuid.h"

#include <gtest/gtest.h>

using cc::platform::FileUrl;

TEST(FileUrl, PathArithmetic)
{
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* extension;
    };
    // A trailing slash adds no component: "/Music/Exports/" ends in "Exports" with parent
    // "/Music". The root is its own last component and parent. Only text after the last dot counts
    // as extension, so "mix.wav.tmp" gives "tmp" and "mix." gives nothing.
    const Case cases[] = {
        {"/Music/Session A/Bounced Files/Mix 3.WAV", "Mix 3.WAV", "/Music/Session A/Bounced Files", "WAV"},
        {"/Music/Exports/", "Exports", "/Music", ""},
        {"/a", "a", "/", ""},
        {"/", "/", "/", ""},
        {"/x/._mix.wav", "._mix.wav", "/x", "wav"},
        {"/x/mix.wav.tmp", "mix.wav.tmp", "/x", "tmp"},
        {"/x/Take.final", "Take.final", "/x", "final"},
        {"/x/mix.", "mix.", "/x", ""},
    };
    for (const auto& c : cases) {
        const auto url = FileUrl::fromPath(c.path);
        EXPECT_EQ(url.lastPathComponent(), c.last) << c.path;
        EXPECT_EQ(url.deletingLastPathComponent().path(), c.parent) << c.path;
        EXPECT_EQ(url.pathExtension(), c.extension) << c.path;
    }
    EXPECT_EQ(FileUrl::fromPath("/a").appendingPathComponent("b c").path(), "/a/b c");
    EXPECT_EQ(FileUrl::fromPath("/").appendingPathComponent("b").path(), "/b");
}

// A failing comparison names the values, not their bytes.
TEST(FileUrl, ValueTypesPrintReadablyInFailures)
{
    EXPECT_EQ(testing::PrintToString(FileUrl::fromPath("/home/al/Mix \"A\".wav")),
              "FileUrl(\"/home/al/Mix \\\"A\\\".wav\")");
    EXPECT_EQ(testing::PrintToString(cc::platform::FileVersion{8, 42, 1024, 7}),
              "{device 8, inode 42, size 1024, modified 7 ns}");
    // Lower-case digits are accepted here but print in upper case.
    const auto uuid = cc::platform::Uuid::parse("6f1c2b7e-2d4a-4c9b-8e21-5a0b3c4d5e6f");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(testing::PrintToString(*uuid), "6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F");
}
