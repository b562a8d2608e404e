// The writer check against real processes: a stand-in writer that opens, writes, maps and
// closes a file on command, and another user's process.
#include "Platform/Linux/Processes/ProcFileWriterCheck.h"

#include "Support/TempDir.h"
#include "Support/StandInWriter.h"

#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using cc::platform::linux_backend::ProcFileWriterCheck;
using cc::testsupport::otherUsersWriter;
using cc::testsupport::StandInWriter;
using cc::testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

struct Step {
    std::string commands; // sent to the stand-in writer
    bool held; // what the check answers afterwards
};

} // namespace

TEST(ProcFileWriterCheck, FindsTheUsersWritersOfTheFileWhateverNameTheyUsed)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"holds it open and pauses", {{"o", true}, {"w", true}, {"w", true}, {"c", false}}},
        {"closes and opens again to append", {{"ow", true}, {"c", false}, {"ow", true}, {"c", false}}},
        {"writes through a second hard link", {{"lw", true}, {"c", false}}},
        {"maps it and closes the descriptor", {{"m", true}, {"u", false}}},
        {"only reads it", {{"r", false}, {"c", false}}},
    };
    const ProcFileWriterCheck check;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const auto file = temp.writeFile("Session/Bounce.wav", "RIFF");
        const auto link = temp.path() / "Session/.link.wav";
        fs::create_hard_link(file, link);
        struct stat identity {};
        ASSERT_EQ(stat(file.c_str(), &identity), 0);

        EXPECT_FALSE(check.isOpenForWriting(file.string())) << "before the writer starts";
        StandInWriter writer(file.string(), link.string());
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.commands);
            ASSERT_TRUE(writer.perform(step.commands));
            EXPECT_EQ(check.isOpenForWriting(file.string()), step.held);
            // The writer is named: its pid and its name.
            const auto found = check.writerOf(file.string());
            ASSERT_EQ(found.has_value(), step.held);
            if (found) {
                EXPECT_EQ(found->pid, writer.pid());
                std::ifstream comm("/proc/" + std::to_string(writer.pid()) + "/comm");
                std::string name;
                std::getline(comm, name);
                EXPECT_EQ(found->name, name);
                EXPECT_FALSE(found->name.empty());
            }
            // The search alone, without the lease, agrees.
            EXPECT_EQ(check.searchProcesses(identity.st_dev, identity.st_ino, geteuid(), true), step.held);
        }
    }
}

TEST(ProcFileWriterCheck, AFileGoneOrNotAFileHasNoWriter)
{
    TempDir temp;
    const ProcFileWriterCheck check;
    EXPECT_FALSE(check.isOpenForWriting((temp.path() / "nothing.wav").string()));
    EXPECT_FALSE(check.isOpenForWriting(temp.makeDir("folder.wav").string()));

    // Removed while a writer holds it: the name no longer leads to it.
    const auto file = temp.writeFile("Bounce.wav", "RIFF");
    StandInWriter writer(file.string(), file.string());
    ASSERT_TRUE(writer.perform("o"));
    EXPECT_TRUE(check.isOpenForWriting(file.string()));
    fs::remove(file);
    EXPECT_FALSE(check.isOpenForWriting(file.string()));
    // Another file under the same name is another file.
    temp.writeFile("Bounce.wav", "RIFF");
    EXPECT_FALSE(check.isOpenForWriting(file.string()));
}

TEST(ProcFileWriterCheck, AnotherUsersWriterIsIgnored)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    TempDir temp;
    fs::permissions(temp.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const auto file = temp.writeFile("Bounce.wav", "RIFF");
    fs::permissions(file, fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);

    struct stat identity {};
    ASSERT_EQ(stat(file.c_str(), &identity), 0);
    const ProcFileWriterCheck check;
    const pid_t other = otherUsersWriter(file.string(), 65534);
    ASSERT_GT(other, 0) << "the other user's writer never opened the file";

    EXPECT_FALSE(check.isOpenForWriting(file.string()));
    EXPECT_TRUE(check.searchProcesses(identity.st_dev, identity.st_ino, 65534, false)) << "it is there for its user";

    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST(ProcFileWriterCheck, ProcessesThatComeAndGoDuringTheSearchAreNoTrouble)
{
    TempDir temp;
    const auto file = temp.writeFile("Bounce.wav", "RIFF");
    const ProcFileWriterCheck check;
    std::atomic<bool> done = false;
    // Short-lived processes that open descriptors and end while the checks run.
    std::thread churn([&done] {
        while (!done) {
            const pid_t child = fork();
            if (child == 0) {
                for (int i = 0; i < 50; ++i) {
                    ::open("/dev/null", O_WRONLY);
                }
                _exit(0);
            }
            waitpid(child, nullptr, 0);
        }
    });
    StandInWriter writer(file.string(), file.string());
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(writer.perform(round % 2 == 0 ? "o" : "c"));
        EXPECT_EQ(check.isOpenForWriting(file.string()), round % 2 == 0) << round;
    }
    done = true;
    churn.join();

    // A /proc without processes, or none at all: a writer exists (the lease is refused) but
    // none can be found.
    ASSERT_TRUE(writer.perform("o"));
    EXPECT_FALSE(ProcFileWriterCheck(temp.makeDir("empty-proc").string()).isOpenForWriting(file.string()));
    EXPECT_FALSE(ProcFileWriterCheck("/nonexistent").isOpenForWriting(file.string()));
    // Entries that are not what they should be: a process folder without descriptors, a
    // file in place of a folder, a descriptor that leads nowhere, empty or odd fdinfo.
    temp.makeDir("odd-proc/100");
    temp.writeFile("odd-proc/200", "not a folder");
    temp.makeDir("odd-proc/300/fd");
    fs::create_symlink("/nonexistent/target", temp.path() / "odd-proc/300/fd/3");
    temp.makeDir("odd-proc/400/fd");
    fs::create_symlink(file, temp.path() / "odd-proc/400/fd/7");
    temp.writeFile("odd-proc/400/fdinfo/7", "flags:\tnot octal\n");
    temp.writeFile("odd-proc/400/maps", "garbage\n\n1000-2000 rw-s zz\n");
    temp.makeDir("odd-proc/500/fd");
    fs::create_symlink(file, temp.path() / "odd-proc/500/fd/4");
    temp.writeFile("odd-proc/500/fdinfo/4", "pos:\t0\nflags:\t0100001\n");
    EXPECT_TRUE(ProcFileWriterCheck((temp.path() / "odd-proc").string()).isOpenForWriting(file.string()))
        << "the one well-formed writer among them is found";
    fs::remove_all(temp.path() / "odd-proc/500");
    EXPECT_FALSE(ProcFileWriterCheck((temp.path() / "odd-proc").string()).isOpenForWriting(file.string()));
}

TEST(ProcFileWriterCheck, TheWriterFoundLastTimeDoesNotHideANewOne)
{
    TempDir temp;
    const auto file = temp.writeFile("Bounce.wav", "RIFF").string();
    struct stat identity {};
    ASSERT_EQ(stat(file.c_str(), &identity), 0);
    const ProcFileWriterCheck check;
    StandInWriter first(file, file);
    StandInWriter second(file, file);
    ASSERT_TRUE(first.perform("o"));
    EXPECT_TRUE(check.isOpenForWriting(file));
    ASSERT_TRUE(first.perform("c"));
    ASSERT_TRUE(second.perform("o"));
    EXPECT_TRUE(check.isOpenForWriting(file));
    ASSERT_TRUE(second.perform("c"));
    EXPECT_FALSE(check.isOpenForWriting(file));
    EXPECT_FALSE(check.searchProcesses(identity.st_dev, identity.st_ino, geteuid(), true));
}

TEST(ProcFileWriterCheck, AmongManyReadersTheOneWriterIsFoundAndNoneWhenItLetsGo)
{
    TempDir temp;
    const auto file = temp.writeFile("Bounce.wav", "RIFF").string();
    struct stat identity {};
    ASSERT_EQ(stat(file.c_str(), &identity), 0);
    // Enough processes of the user for the search to share them out; each reads the file.
    std::vector<pid_t> readers;
    for (int i = 0; i < 300; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            ::open(file.c_str(), O_RDONLY);
            pause();
            _exit(0);
        }
        readers.push_back(child);
    }
    const ProcFileWriterCheck check;
    StandInWriter writer(file, file);
    for (const auto& step : std::vector<Step>{{"o", true}, {"c", false}, {"m", true}, {"u", false}, {"o", true}}) {
        SCOPED_TRACE(step.commands);
        ASSERT_TRUE(writer.perform(step.commands));
        EXPECT_EQ(check.searchProcesses(identity.st_dev, identity.st_ino, geteuid(), true), step.held);
        EXPECT_EQ(ProcFileWriterCheck().searchProcesses(identity.st_dev, identity.st_ino, geteuid(), true), step.held)
            << "by a check that has not seen the writer";
    }
    for (const pid_t reader : readers) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    }
}
