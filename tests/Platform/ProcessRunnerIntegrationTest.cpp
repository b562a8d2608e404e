#include "Platform/ProcessRunner.h"
#include "Doubles/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using cc::platform::runProcessCapturingOutput;

int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

TEST(ProcessRunner, CapturesStandardOutputOnly)
{
    const auto output = runProcessCapturingOutput(
        "/bin/sh", {"-c", "printf 'first line\\nsecond'; echo noise >&2; read -r line; echo \"[$line]\"; exit 3"});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "first line\nsecond[]\n") << "stderr is dropped, stdin is empty, the exit status is ignored";
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell)
{
    const auto output = runProcessCapturingOutput("/usr/bin/printf", {"%s|", "a b", "$(touch x)", "*"});
    EXPECT_EQ(output, std::optional<std::string>("a b|$(touch x)|*|"));
}

TEST(ProcessRunner, AbsentWhenItCannotStart)
{
    const cc::doubles::TempDir dir;
    const auto notExecutable = dir.writeFile("tool", "#!/bin/sh\necho hi\n");
    EXPECT_EQ(runProcessCapturingOutput((dir.path() / "missing").string(), {}), std::nullopt);
    EXPECT_EQ(runProcessCapturingOutput(notExecutable.string(), {}), std::nullopt);
    EXPECT_EQ(runProcessCapturingOutput("sh", {"-c", "echo relative"}), std::nullopt) << "no PATH search";
}

TEST(ProcessRunner, LeaksNoDescriptors)
{
    const cc::doubles::TempDir dir;
    const auto file = dir.writeFile("open.txt", "x");
    // A descriptor opened without O_CLOEXEC must not reach the child either.
    const int inheritable = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(inheritable, 0);
    const int before = openDescriptorCount();
    const auto script = "test -e /proc/self/fd/" + std::to_string(inheritable) + " && echo inherited; echo done";
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(runProcessCapturingOutput("/bin/sh", {"-c", script}), std::optional<std::string>("done\n"));
    }
    EXPECT_EQ(openDescriptorCount(), before);
    ::close(inheritable);
}

TEST(ProcessRunner, ReadsLargeOutputToTheEnd)
{
    const auto output = runProcessCapturingOutput("/bin/sh", {"-c", "head -c 3000000 /dev/zero"});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size(), 3000000U);
}

} // namespace
