#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Doubles/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cc::platform::linux_backend;
using namespace std::string_literals;

// A /proc-like tree of many processes in a temporary folder.
class ProcApplicationListTest : public testing::Test {
protected:
    ProcApplicationList list() { return ProcApplicationList((dir.path() / "proc").string(), ::getuid(), {}, ""); }

    cc::doubles::TempDir dir;
};

// Ten thousand processes, among them entries that cannot be read: every readable process is
// listed once, the one DAW among them is identified, and nothing else is taken for one.
TEST_F(ProcApplicationListTest, TenThousandProcessesWithUnreadableEntries)
{
    constexpr int count = 10000;
    for (int pid = 1000; pid < 1000 + count; ++pid) {
        const auto folder = "proc/" + std::to_string(pid);
        const auto comm = pid == 7777 ? std::string("reaper") : "worker" + std::to_string(pid % 10);
        dir.writeFile(folder + "/stat", std::to_string(pid) + " (" + comm
                                            + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 42 0 0\n");
        dir.writeFile(folder + "/cmdline", "/usr/bin/" + comm + "\0"s);
    }
    // Entries that cannot be read the way a process's can: a stat that is a folder, a stat
    // cut short, no command line at all.
    std::filesystem::remove(dir.path() / "proc/2000/stat");
    dir.makeDir("proc/2000/stat");
    dir.writeFile("proc/3000/stat", "3000 (worker0) S 1 1");
    std::filesystem::remove(dir.path() / "proc/4000/cmdline");

    auto applications = list();
    const auto records = applications.scan();
    EXPECT_EQ(records.size(), static_cast<std::size_t>(count - 3));
    int identified = 0;
    for (const auto& record : records) {
        if (record.application.bundleIdentifier) {
            ++identified;
            EXPECT_EQ(record.application.processIdentifier, 7777);
            EXPECT_EQ(record.application.bundleIdentifier, "com.cockos.reaper");
        }
    }
    EXPECT_EQ(identified, 1);
    EXPECT_EQ(applications.scan().size(), records.size()) << "the remembered scan lists the same";
}

// The inode number readdir gives for /proc/PID.
std::optional<ino_t> procInode(pid_t pid)
{
    std::optional<ino_t> inode;
    const auto name = std::to_string(pid);
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            if (name == entry->d_name) {
                inode = entry->d_ino;
            }
        }
        ::closedir(proc);
    }
    return inode;
}

// A child that waits until it is killed.
pid_t startWaitingChild()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) {
            ::pause();
        }
    }
    return pid;
}

void endChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The kernel gives each new process's /proc folder an inode number not given before, even
// under a pid used before: what the list tells processes apart by.
TEST(ProcInodeTest, EachNewProcessGetsAFreshProcInode)
{
    std::set<ino_t> inodes;
    for (int i = 0; i < 200; ++i) {
        const pid_t pid = startWaitingChild();
        ASSERT_GT(pid, 0);
        const auto inode = procInode(pid);
        endChild(pid);
        ASSERT_TRUE(inode);
        EXPECT_TRUE(inodes.insert(*inode).second) << "inode " << *inode << " given twice";
    }

    // The same pid again, where the next pid can be chosen (root in its pid namespace).
    const pid_t first = startWaitingChild();
    ASSERT_GT(first, 0);
    const auto firstInode = procInode(first);
    endChild(first);
    ASSERT_TRUE(firstInode);
    bool reused = false;
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
        std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
        if (!(lastPid << first - 1 << std::flush)) {
            GTEST_SKIP() << "the next pid cannot be chosen here";
        }
        lastPid.close();
        const pid_t second = startWaitingChild(); // other processes may take the pid first
        ASSERT_GT(second, 0);
        if (second == first) {
            reused = true;
            const auto secondInode = procInode(second);
            ASSERT_TRUE(secondInode);
            EXPECT_NE(*secondInode, *firstInode) << "pid " << first << " reused with the same inode";
        }
        endChild(second);
    }
    EXPECT_TRUE(reused) << "pid " << first << " was not given again in 50 attempts";
}

} // namespace
