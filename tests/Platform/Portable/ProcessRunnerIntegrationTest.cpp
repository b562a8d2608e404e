/*
 * Runs real child processes through runProcessCapturingOutput and checks what comes back: the
 * standard output as text, or nullopt when the program could not start or ran out of time. Other
 * tests look at what a run leaves behind, namely open descriptors in this process and
 * grandchildren that still run. They rely on /proc and on programs at fixed paths such as /bin/sh.
 */
#include "Platform/Portable/ProcessRunner.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

using cc::platform::runProcessCapturingOutput;

// The count includes ".", ".." and the descriptor that opendir itself holds. These are the same on
// each call, so only the difference between two counts means anything.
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
    // The read meets the end of input at once and leaves the variable empty, hence the "[]". With
    // an inherited terminal as input it would wait there.
    const auto output = runProcessCapturingOutput(
        "/bin/sh", {"-c", "printf 'first line\\nsecond'; echo noise >&2; read -r line; echo \"[$line]\"; exit 3"});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "first line\nsecond[]\n") << "stderr is dropped, stdin is empty, the exit status is ignored";
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell)
{
    // printf repeats its format for each further argument, so every "|" ends one argument as the
    // program received it. A shell would have split "a b", run the touch and expanded the star.
    const auto output = runProcessCapturingOutput("/usr/bin/printf", {"%s|", "a b", "$(touch x)", "*"});
    EXPECT_EQ(output, std::optional<std::string>("a b|$(touch x)|*|"));
}

TEST(ProcessRunner, EnvironmentChangesReplaceOrAddVariablesAndKeepTheRest)
{
    ::setenv("CC_RUNNER_KEPT", "kept", 1);
    ::setenv("CC_RUNNER_REPLACED", "old", 1);
    ::unsetenv("CC_RUNNER_ADDED");
    const auto output = runProcessCapturingOutput(
        "/bin/sh", {"-c", "printf '%s|%s|%s' \"$CC_RUNNER_KEPT\" \"$CC_RUNNER_REPLACED\" \"$CC_RUNNER_ADDED\""},
        std::chrono::seconds(10), {"CC_RUNNER_REPLACED=new", "CC_RUNNER_ADDED=added"});
    EXPECT_EQ(output, std::optional<std::string>("kept|new|added"));
    EXPECT_STREQ(::getenv("CC_RUNNER_REPLACED"), "old") << "this process's own environment is left alone";
}

TEST(ProcessRunner, ChangedEnvironmentMatchesWholeNamesOnly)
{
    // A replaced variable loses its old place and the new entry goes to the end, while the others
    // keep their order. LC_ALLX begins with LC_ALL but stays, since the name is compared up to the
    // "=".
    EXPECT_EQ(cc::platform::changedEnvironment({"LC_ALL=C", "LC_ALLX=1", "LANG=de_DE", "EMPTY="}, {"LC_ALL=C.UTF-8"}),
              (std::vector<std::string>{"LC_ALLX=1", "LANG=de_DE", "EMPTY=", "LC_ALL=C.UTF-8"}));
}

TEST(ProcessRunner, AbsentWhenItCannotStart)
{
    const cc::testsupport::TempDir dir;
    const auto notExecutable = dir.writeFile("tool", "#!/bin/sh\necho hi\n");
    EXPECT_EQ(runProcessCapturingOutput((dir.path() / "missing").string(), {}), std::nullopt);
    EXPECT_EQ(runProcessCapturingOutput(notExecutable.string(), {}), std::nullopt);
    EXPECT_EQ(runProcessCapturingOutput("sh", {"-c", "echo relative"}), std::nullopt) << "no PATH search";
}

TEST(ProcessRunner, LeaksNoDescriptors)
{
    const cc::testsupport::TempDir dir;
    const auto file = dir.writeFile("open.txt", "x");
    // A descriptor opened without O_CLOEXEC must not reach the child either.
    const int inheritable = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(inheritable, 0);
    // Taken after the file above is opened, so that descriptor is part of both counts.
    const int before = openDescriptorCount();
    const auto script = "test -e /proc/self/fd/" + std::to_string(inheritable) + " && echo inherited; echo done";
    // Repeated so that even one descriptor lost per run shows up as a difference of 50.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(runProcessCapturingOutput("/bin/sh", {"-c", script}), std::optional<std::string>("done\n"));
    }
    EXPECT_EQ(openDescriptorCount(), before);
    ::close(inheritable);
}

TEST(ProcessRunner, ReadsLargeOutputToTheEnd)
{
    // Far more than a Linux pipe holds by default (64 KiB), so the child can only finish if its
    // output is read while it runs. The bytes are all zero, so the result must not end at the
    // first NUL.
    const auto output = runProcessCapturingOutput("/bin/sh", {"-c", "head -c 3000000 /dev/zero"});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size(), 3000000U);
}

TEST(ProcessRunner, AnswersWhenTheProcessExitsThoughAProcessItLeftRunningHoldsItsOutput)
{
    // The grandchild keeps the child's standard output open for far longer than the timeout.
    const auto output =
        runProcessCapturingOutput("/bin/sh", {"-c", "sleep 600 & echo $!; echo done"}, std::chrono::seconds(20));
    ASSERT_TRUE(output.has_value()) << "waited for the grandchild instead of the child";
    const auto grandchild = std::atoi(output->c_str());
    // Also guards the kill below: a pid of 0 would send the signal to this test's own process
    // group.
    ASSERT_GT(grandchild, 0) << *output;
    ::kill(grandchild, SIGKILL);
    EXPECT_EQ(output->substr(output->find('\n') + 1), "done\n");
}

} // namespace

TEST(ProcessRunner, AProcessThatDoesNotFinishInTimeIsKilledWithWhatItStarted)
{
    const cc::testsupport::TempDir dir;
    const auto pidFile = dir.path() / "grandchild";
    // The child starts a grandchild that keeps the output pipe open, then hangs itself.
    const auto output = runProcessCapturingOutput(
        "/bin/sh", {"-c", "sleep 600 & echo $! > '" + pidFile.string() + "'; echo started; sleep 600"},
        std::chrono::milliseconds(300));
    EXPECT_EQ(output, std::nullopt);

    // The pid comes from a file because a run that times out returns none of its output.
    const auto grandchild = std::stoi(cc::testsupport::readFile(pidFile));
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) { // reaped by init once killed; bounded wait
        // Signal 0 sends nothing and only asks whether the pid exists. A killed process that is
        // not yet reaped still exists, so the state Z (zombie) after the bracketed command name
        // counts as gone too.
        gone = ::kill(grandchild, 0) != 0
            || cc::testsupport::readFile("/proc/" + std::to_string(grandchild) + "/stat").find(") Z ")
                != std::string::npos;
        if (!gone) {
            ::usleep(10'000);
        }
    }
    EXPECT_TRUE(gone) << "the grandchild holding the pipe was left running";
}
