#include "Platform/FileUrl.h"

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
