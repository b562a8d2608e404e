#include "Platform/Linux/Processes/ProcFileWriterCheck.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace cc::platform::linux_backend;

TEST(ProcFileWriterCheck, FdinfoFlags)
{
    struct Case {
        const char* text;
        std::optional<int> flags;
    };
    const Case cases[] = {
        {"pos:\t0\nflags:\t0100002\nmnt_id:\t24\nino:\t3\n", 0100002},
        {"pos:\t12\nflags:\t02100001\nmnt_id:\t31\n", 02100001},
        {"flags: 0\n", 0},
        {"pos:\t0\nmnt_id:\t24\n", std::nullopt},
        {"flags:\t\n", std::nullopt},
        {"flags:\tzz\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fdinfoFlags(c.text), c.flags) << c.text;
    }
    EXPECT_EQ(*fdinfoFlags("flags:\t0100001\n") & O_ACCMODE, O_WRONLY);
}

TEST(ProcFileWriterCheck, SharedWritableMappings)
{
    struct Case {
        const char* line;
        bool matches; // as a mapping of device 8:1 (hex 08:01), inode 1234567
    };
    const Case cases[] = {
        {"7f1c2a000000-7f1c2a021000 rw-s 00000000 08:01 1234567                    /home/u/Mix.wav", true},
        {"7f1c2a000000-7f1c2a021000 rw-s 00001000 08:01 1234567                    /home/u/Mix (deleted)", true},
        {"7f1c2a000000-7f1c2a021000 r--s 00000000 08:01 1234567                    /home/u/Mix.wav", false},
        {"7f1c2a000000-7f1c2a021000 rw-p 00000000 08:01 1234567                    /home/u/Mix.wav", false},
        {"7f1c2a000000-7f1c2a021000 rw-s 00000000 08:02 1234567                    /home/u/Mix.wav", false},
        {"7f1c2a000000-7f1c2a021000 rw-s 00000000 08:01 12345678                   /home/u/Mix.wav", false},
        {"7f1c2a000000-7f1c2a021000 rw-s 00000000 0801 1234567", false},
        {"7f1c2a000000-7f1c2a021000 rw-s", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSharedWritableMappingOf(c.line, 8, 1, 1234567), c.matches) << c.line;
    }
    // Device numbers are hexadecimal.
    EXPECT_TRUE(isSharedWritableMappingOf("1000-2000 rw-s 00000000 fd:1a 42 /x", 0xfd, 0x1a, 42));
}
