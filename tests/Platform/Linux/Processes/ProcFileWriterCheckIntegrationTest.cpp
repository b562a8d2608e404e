// The writer check against real processes: a stand-in writer that opens, writes, maps and
// closes a file on command, and another user's process.
#include "Platform/Linux/Processes/ProcFileWriterCheck.h"

#include "Doubles/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using cc::doubles::TempDir;
using cc::platform::linux_backend::ProcFileWriterCheck;
namespace fs = std::filesystem;

namespace {

// A child process that acts on one-letter commands, each acknowledged once done:
//   o open the file for appending     r open it read-only     l open the second name for writing
//   w write 64 KiB through the last opened descriptor         c close every descriptor it opened
//   m map the file shared and writable, then close its descriptor   u unmap it
class StandInWriter {
public:
    StandInWriter(const std::string& path, const std::string& secondName)
    {
        int commands[2];
        int acks[2];
        if (pipe(commands) != 0 || pipe(acks) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(commands[1]);
            close(acks[0]);
            run(commands[0], acks[1], path, secondName);
        }
        close(commands[0]);
        close(acks[1]);
        commands_ = commands[1];
        acks_ = acks[0];
    }
    ~StandInWriter()
    {
        close(commands_);
        close(acks_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    StandInWriter(const StandInWriter&) = delete;
    StandInWriter& operator=(const StandInWriter&) = delete;

    // Runs the commands in order; false when the child failed one.
    bool perform(const std::string& commands)
    {
        for (const char command : commands) {
            char ack = 0;
            if (write(commands_, &command, 1) != 1 || read(acks_, &ack, 1) != 1 || ack != 'k') {
                return false;
            }
        }
        return true;
    }

private:
    [[noreturn]] static void run(int commands, int acks, const std::string& path, const std::string& secondName)
    {
        static char chunk[64 * 1024];
        int fds[16];
        int open = 0;
        void* mapping = MAP_FAILED;
        char command = 0;
        while (read(commands, &command, 1) == 1) {
            bool ok = true;
            switch (command) {
            case 'o': ok = (fds[open++] = ::open(path.c_str(), O_WRONLY | O_APPEND)) >= 0; break;
            case 'r': ok = (fds[open++] = ::open(path.c_str(), O_RDONLY)) >= 0; break;
            case 'l': ok = (fds[open++] = ::open(secondName.c_str(), O_WRONLY | O_APPEND)) >= 0; break;
            case 'w': ok = open > 0 && ::write(fds[open - 1], chunk, sizeof chunk) == sizeof chunk; break;
            case 'c':
                while (open > 0) {
                    ::close(fds[--open]);
                }
                break;
            case 'm': {
                const int fd = ::open(path.c_str(), O_RDWR);
                ok = fd >= 0 && ftruncate(fd, sizeof chunk) == 0;
                mapping = ok ? mmap(nullptr, sizeof chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
                ok = mapping != MAP_FAILED;
                if (ok) {
                    static_cast<char*>(mapping)[10] = 'm';
                }
                ::close(fd);
                break;
            }
            case 'u': ok = mapping != MAP_FAILED && munmap(mapping, sizeof chunk) == 0; break;
            default: ok = false;
            }
            const char ack = ok ? 'k' : 'x';
            (void)!::write(acks, &ack, 1);
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int acks_ = -1;
};

struct Step {
    std::string commands; // sent to the stand-in writer
    bool held;            // what the check answers afterwards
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

    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(255);
        }
        // A fresh program, so that the process shows as its new owner's.
        execl("/bin/sh", "sh", "-c", "exec 3>>\"$0\"; exec sleep 60", file.c_str(), static_cast<char*>(nullptr));
        _exit(255);
    }
    struct stat identity {};
    ASSERT_EQ(stat(file.c_str(), &identity), 0);
    const ProcFileWriterCheck check;
    const auto descriptor = "/proc/" + std::to_string(other) + "/fd/3";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat held {};
    while ((stat(descriptor.c_str(), &held) != 0 || held.st_ino != identity.st_ino) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(held.st_ino, identity.st_ino) << "the other user's writer never opened the file";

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
}
