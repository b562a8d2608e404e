#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace cc::platform::linux_backend;
using namespace std::string_literals;

// A /proc-like tree of many processes in a temporary folder.
class ProcApplicationListTest : public testing::Test {
protected:
    ProcApplicationList list() { return ProcApplicationList((dir.path() / "proc").string(), ::getuid(), {}, ""); }

    cc::testsupport::TempDir dir;
};

// Ten thousand processes, among them entries that cannot be read: every readable process is
// listed once, the one DAW among them is identified, and nothing else is taken for one.
TEST_F(ProcApplicationListTest, TenThousandProcessesWithUnreadableEntries)
{
    constexpr int count = 10000;
    for (int pid = 1000; pid < 1000 + count; ++pid) {
        const auto folder = "proc/" + std::to_string(pid);
        const auto comm = pid == 7777 ? std::string("reaper") : "worker" + std::to_string(pid % 10);
        dir.writeFile(folder + "/stat",
                      std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 42 0 0\n");
        dir.writeFile(folder + "/cmdline", "/usr/bin/" + comm + "\0"s);
        std::filesystem::create_symlink("/usr/bin/" + comm, dir.path() / folder / "exe");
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

// Keeps the process (and the children it starts, which inherit this) on one CPU beside two
// busy threads, as on a small machine under load: a child in the middle of its exec is often
// set aside there, so scans see it half-way.
class OneBusyCpu {
public:
    OneBusyCpu()
    {
        CPU_ZERO(&saved_);
        pinned_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        if (pinned_) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu(), &one);
            pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
        for (int i = 0; i < 2; ++i) {
            busy_.emplace_back([this] {
                while (!stop_) {
                }
            });
        }
    }
    ~OneBusyCpu()
    {
        stop_ = true;
        for (auto& thread : busy_) {
            thread.join();
        }
        if (pinned_) {
            ::sched_setaffinity(0, sizeof saved_, &saved_);
        }
    }
    OneBusyCpu(const OneBusyCpu&) = delete;
    OneBusyCpu& operator=(const OneBusyCpu&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> busy_;
};

// A DAW that a scan first sees while it is still inside its exec (its name already set, its
// command line not yet there) is identified by a later scan: started straight through
// posix_spawn, which returns before the child's exec is done, and by a launcher script that
// pauses and then replaces itself with the DAW. Many rounds, scanning as fast as possible.
TEST(ProcApplicationListMidExec, ADawSeenInsideItsExecIsIdentifiedByALaterScan)
{
    const cc::testsupport::TempDir dir;
    const auto reaper = cc::testsupport::reaperStandIn(dir.path());
    const OneBusyCpu load;
    struct Launch {
        const char* how;
        std::function<cc::testsupport::ChildProcess(int round)> start;
    };
    const Launch launches[] = {
        {"spawned", [&](int) { return cc::testsupport::ChildProcess(reaper, {"600"}); }},
        {"by a launcher",
         [&](int round) {
             return cc::testsupport::ChildProcess(
                 "/bin/sh", {"-c", "sleep 0.0" + std::to_string(round % 4) + "; exec \"$0\" 600", reaper});
         }},
    };
    constexpr int rounds = 60;
    for (const auto& launch : launches) {
        int unidentified = 0;
        for (int round = 0; round < rounds; ++round) {
            ProcApplicationList list;
            const auto child = launch.start(round);
            ASSERT_GT(child.pid(), 0);
            // Scans without pause until the DAW has been listed as itself for a while.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            std::optional<std::chrono::steady_clock::time_point> runningSince;
            bool identified = false;
            while (!identified && std::chrono::steady_clock::now() < deadline) {
                for (const auto& record : list.scan()) {
                    if (record.application.processIdentifier == child.pid()) {
                        identified = record.application.bundleIdentifier == "com.cockos.reaper";
                        if (record.application.localizedName == "reaper" && !runningSince) {
                            runningSince = std::chrono::steady_clock::now();
                        }
                    }
                }
                if (runningSince && std::chrono::steady_clock::now() - *runningSince > std::chrono::milliseconds(500)) {
                    break;
                }
            }
            unidentified += identified ? 0 : 1;
        }
        EXPECT_EQ(unidentified, 0) << launch.how << ": of " << rounds << " rounds";
    }
}

} // namespace
