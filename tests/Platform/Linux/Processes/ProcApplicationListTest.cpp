#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using namespace cc::platform::linux_backend;
using cc::platform::ActivationPolicy;
using namespace std::string_literals;

// A /proc-like tree in a temporary folder.
class ProcApplicationListTest : public testing::Test {
protected:
    // Writes the command line of the fake process in `folder` and points its exe link at the
    // first argument (no link for an empty one, as for a kernel thread).
    void writeCmdline(const std::string& folder, const std::string& cmdline)
    {
        dir.writeFile(folder + "/cmdline", cmdline);
        const auto link = dir.path() / folder / "exe";
        std::filesystem::remove(link);
        if (const auto target = cmdline.substr(0, cmdline.find('\0')); !target.empty()) {
            std::filesystem::create_symlink(target, link);
        }
    }
    ProcApplicationList list(const std::string& locale = "de_DE.UTF-8")
    {
        return ProcApplicationList((dir.path() / "proc").string(), ::getuid(), {(dir.path() / "apps").string()},
                                   locale);
    }
    const cc::platform::RunningApplication* find(const std::vector<ProcessRecord>& records, int pid)
    {
        for (const auto& record : records) {
            if (record.application.processIdentifier == pid) {
                return &record.application;
            }
        }
        return nullptr;
    }

    cc::testsupport::TempDir dir;
};

TEST_F(ProcApplicationListTest, IdentifiesApplications)
{
    dir.writeFile("apps/org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\n");
    dir.writeFile("apps/cockos-reaper.desktop", "[Desktop Entry]\nName=REAPER\n");
    dir.writeFile("apps/org.example.Sandboxed.desktop", "[Desktop Entry]\nName=Sandboxed DAW\n");
    const auto proc = [&](const std::string& rest) { return "proc/" + rest; };
    const auto launched = "GIO_LAUNCHED_DESKTOP_FILE=" + (dir.path() / "apps/org.example.Editor.desktop").string()
        + "\0GIO_LAUNCHED_DESKTOP_FILE_PID=300\0"s;
    const auto gone = "GIO_LAUNCHED_DESKTOP_FILE=/nowhere/x.desktop\0GIO_LAUNCHED_DESKTOP_FILE_PID=320\0"s;

    const auto make = [&](int pid, const std::string& comm, const std::string& cmdline, const std::string& env = {}) {
        const auto folder = proc(std::to_string(pid));
        dir.writeFile(folder + "/stat",
                      std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0\n");
        writeCmdline(folder, cmdline);
        dir.writeFile(folder + "/environ", env);
    };
    make(200, "reaper", "/opt/REAPER/reaper\0"s);
    make(300, "editor", "/usr/bin/editor\0"s, launched);
    make(310, "bash", "bash\0"s, launched); // inherited from the editor that started it
    make(320, "tool", "/usr/bin/tool\0"s, gone);
    make(330, "sandboxed-daw", "/app/bin/sandboxed-daw\0"s);
    dir.writeFile(proc("330/root/.flatpak-info"), "[Application]\nname=org.example.Sandboxed\n");
    make(5, "kthreadd", "");
    make(400, "zombie", "/bin/zombie\0"s);
    dir.writeFile(proc("400/stat"), "400 (zombie) Z 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0\n");
    dir.makeDir(proc("410")); // vanished: nothing left to read
    dir.writeFile(proc("self/stat"), "x"); // not a process folder
    dir.writeFile(proc("uptime"), "1 2");

    auto applications = list();
    const auto records = applications.scan();
    std::vector<int> pids;
    for (const auto& record : records) {
        pids.push_back(record.application.processIdentifier);
    }
    EXPECT_EQ(pids, (std::vector<int>{200, 300, 310, 320, 330}));

    struct Expected {
        int pid;
        std::optional<std::string> bundle;
        std::string name;
        ActivationPolicy policy;
    };
    const Expected expected[] = {
        {200, "com.cockos.reaper", "REAPER", ActivationPolicy::regular},
        {300, "org.example.Editor", "Bearbeiter", ActivationPolicy::regular},
        {310, std::nullopt, "bash", ActivationPolicy::prohibited},
        {320, std::nullopt, "tool", ActivationPolicy::prohibited},
        {330, "org.example.Sandboxed", "Sandboxed DAW", ActivationPolicy::regular},
    };
    for (const auto& e : expected) {
        const auto* application = find(records, e.pid);
        ASSERT_NE(application, nullptr) << e.pid;
        EXPECT_EQ(application->bundleIdentifier, e.bundle) << e.pid;
        EXPECT_EQ(application->localizedName, e.name) << e.pid;
        EXPECT_EQ(application->activationPolicy, e.policy) << e.pid;
    }
    EXPECT_EQ(records.front().startTime, 777U);
}

// A pipe where a desktop entry belongs (the user's own folder, or the one a process says
// launched it) is not opened for reading: the scan, which runs on the main thread, goes on.
TEST_F(ProcApplicationListTest, APipeInPlaceOfADesktopEntryIsPassedOver)
{
    dir.makeDir("apps");
    const auto entry = dir.path() / "apps/cockos-reaper.desktop";
    const auto launchedEntry = dir.path() / "apps/org.example.Editor.desktop";
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(launchedEntry.c_str(), 0600), 0);
    const auto make = [&](int pid, const std::string& comm, const std::string& cmdline, const std::string& env) {
        const auto folder = "proc/" + std::to_string(pid);
        dir.writeFile(folder + "/stat",
                      std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0\n");
        dir.writeFile(folder + "/cmdline", cmdline);
        dir.writeFile(folder + "/environ", env);
    };
    make(200, "reaper", "/opt/REAPER/reaper\0"s, "");
    make(300, "editor", "/usr/bin/editor\0"s,
         "GIO_LAUNCHED_DESKTOP_FILE=" + launchedEntry.string() + "\0GIO_LAUNCHED_DESKTOP_FILE_PID=300\0"s);

    auto applications = list();
    auto scan = std::async(std::launch::async, [&] { return applications.scan(); });
    const bool returned = scan.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Let the waiting opens through, so the scan ends.
        for (const auto& fifo : {entry, launchedEntry}) {
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& fifo : {entry, launchedEntry}) {
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
    }
    const auto records = scan.get();
    ASSERT_TRUE(returned) << "the scan waited on a pipe";
    const auto* reaper = find(records, 200);
    ASSERT_NE(reaper, nullptr);
    EXPECT_EQ(reaper->bundleIdentifier, "com.cockos.reaper");
    EXPECT_EQ(reaper->localizedName, "reaper") << "named by its executable";
}

// DAWs from Flathub and under Wine, and names no DAW has.
TEST_F(ProcApplicationListTest, IdentifiesFlatpakAndWineDawsAndNothingFromOddNames)
{
    dir.writeFile("apps/fm.reaper.Reaper.desktop", "[Desktop Entry]\nName=REAPER (Flatpak)\n");
    dir.writeFile("proc/stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n");
    const auto make = [&](int pid, const std::string& comm, const std::string& cmdline) {
        const auto folder = "proc/" + std::to_string(pid);
        dir.writeFile(folder + "/stat",
                      std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 1000 0 0\n");
        writeCmdline(folder, cmdline);
    };
    make(500, "reaper", "/app/extra/reaper/reaper\0"s);
    dir.writeFile("proc/500/root/.flatpak-info", "[Application]\nname=fm.reaper.Reaper\n");
    make(510, "Ableton Live 11", "C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite.exe\0"s);
    make(520, "Ableton Live 11", "C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11\0"s);
    make(530, "reaper\nx", "/opt/reaper\nx\0"s); // a newline in the name
    make(540, "aaaaaaaaaaaaaaa", "/opt/" + std::string(255, 'a') + "\0"s); // a 255-byte executable name
    make(550, "reaper) S 1 (x", "/opt/reaper) S 1 (x\0"s); // a name that looks like fields
    make(560, "ArdourGUI", "/usr/lib/ardour7/ardour-7.3.0~ds0\0"s);

    const auto records = list().scan();
    struct Expected {
        int pid;
        std::optional<std::string> bundle;
        std::string name;
    };
    const Expected expected[] = {
        {500, "com.cockos.reaper", "REAPER (Flatpak)"}, {510, "com.ableton.live", "Ableton Live 11 Suite"},
        {520, std::nullopt, "Ableton Live 11"},         {530, std::nullopt, "reaper\nx"},
        {540, std::nullopt, std::string(255, 'a')},     {550, std::nullopt, "reaper) S 1 (x"},
        {560, "org.ardour.Ardour", "ArdourGUI"},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (const auto& e : expected) {
        const auto* application = find(records, e.pid);
        ASSERT_NE(application, nullptr) << e.pid;
        EXPECT_EQ(application->bundleIdentifier, e.bundle) << e.pid;
        EXPECT_EQ(application->localizedName, e.name) << e.pid;
        EXPECT_EQ(application->activationPolicy, e.bundle ? ActivationPolicy::regular : ActivationPolicy::prohibited)
            << e.pid;
        const auto ticks = ::sysconf(_SC_CLK_TCK);
        EXPECT_EQ(application->launchDate,
                  std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(1000 * 1000 / ticks))
            << e.pid;
    }
}

TEST_F(ProcApplicationListTest, ReidentifiesAfterExecAndPidReuse)
{
    const auto make = [&](const std::string& comm, std::uint64_t start) {
        dir.writeFile("proc/250/stat",
                      "250 (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) + " 0 0\n");
        writeCmdline("proc/250", "/x/" + comm + "\0"s);
    };
    auto applications = list();
    make("bash", 10);
    EXPECT_EQ(applications.scan().at(0).application.bundleIdentifier, std::nullopt);
    make("reaper", 10); // the shell replaced itself with reaper
    EXPECT_EQ(applications.scan().at(0).application.bundleIdentifier, "com.cockos.reaper");
    make("reaper", 10);
    dir.writeFile("proc/250/cmdline", ""); // remembered: not read again
    EXPECT_EQ(applications.scan().at(0).application.bundleIdentifier, "com.cockos.reaper");
    make("bash", 20); // a new process with the same pid
    EXPECT_EQ(applications.scan().at(0).application.bundleIdentifier, std::nullopt);
    std::filesystem::remove_all(dir.path() / "proc/250");
    EXPECT_TRUE(applications.scan().empty());
}

// What a scan reads half-way through an exec is not kept: the name is already the DAW's but
// the command line is still empty, or the executable points nowhere. And an exec that keeps
// the name (only the executable and command line change) is still seen.
TEST_F(ProcApplicationListTest, ReadingsFromInsideAnExecAreReadAgain)
{
    // Fields 3 to 52 of a stat, as the kernel writes them: flags at 9, starttime 22, arg_start 48.
    const auto stat = [&](const std::string& comm, const std::string& flags = "0", const std::string& argStart = "0") {
        dir.writeFile("proc/270/stat",
                      "270 (" + comm + ") S 1 1 1 0 -1 " + flags
                          + " 0 0 0 0 0 0 0 0 20 0 1 0 9 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " + argStart
                          + " 0 0 0 0\n");
    };
    auto applications = list();
    stat("reaper");
    writeCmdline("proc/270", "");
    std::filesystem::create_symlink("/opt/REAPER/reaper", dir.path() / "proc/270/exe");
    EXPECT_TRUE(applications.scan().empty()) << "no command line yet";
    writeCmdline("proc/270", "/opt/REAPER/reaper\0"s);
    std::filesystem::remove(dir.path() / "proc/270/exe");
    ASSERT_EQ(applications.scan().size(), 1U);
    std::filesystem::create_symlink("/opt/REAPER/reaper", dir.path() / "proc/270/exe");
    const auto records = applications.scan();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].application.bundleIdentifier, "com.cockos.reaper");

    stat("x", "0", "140730000000000");
    writeCmdline("proc/270", "/usr/bin/x\0"s);
    EXPECT_EQ(applications.scan().at(0).application.bundleIdentifier, std::nullopt);
    writeCmdline("proc/270", "C:\\Program Files\\REAPER (x64)\\reaper.exe\0"s);
    EXPECT_EQ(applications.scan().at(0).application.bundleIdentifier, std::nullopt) << "read again only after an exec";
    stat("x", "0", "140730000004096"); // an exec places the new command line anew
    EXPECT_EQ(applications.scan().at(0).application.bundleIdentifier, "com.cockos.reaper")
        << "the same name, another program";

    // A kernel thread is never listed, with or without a command line.
    stat("kworker/0:1", "2129984");
    EXPECT_TRUE(applications.scan().empty());
}

TEST_F(ProcApplicationListTest, OtherUsersProcessesAreLeftOut)
{
    dir.writeFile("proc/260/stat", "260 (reaper) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0\n");
    writeCmdline("proc/260", "reaper\0"s);
    ProcApplicationList otherUser((dir.path() / "proc").string(), ::getuid() + 1, {}, "");
    EXPECT_TRUE(otherUser.scan().empty());
    EXPECT_EQ(list().scan().size(), 1U);
}

// Many processes, so that a remembered one's stat is not read at every scan.
class RememberedProcessesTest : public ProcApplicationListTest {
protected:
    void make(int pid, const std::string& comm, char state = 'S', std::uint64_t startTime = 42)
    {
        const auto folder = "proc/" + std::to_string(pid);
        dir.writeFile(folder + "/stat",
                      std::to_string(pid) + " (" + comm + ") " + state + " 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 "
                          + std::to_string(startTime) + " 0 0\n");
        writeCmdline(folder, "/usr/bin/" + comm + "\0"s);
    }
    void SetUp() override
    {
        for (int pid = 1000; pid < 1100; ++pid) {
            make(pid, "worker");
        }
    }
    std::optional<std::string> bundleOf(const std::vector<ProcessRecord>& records, int pid)
    {
        const auto* application = find(records, pid);
        return application ? application->bundleIdentifier : std::optional<std::string>("(not listed)");
    }
};

// A process that ended and a new one under the same pid, with the same name and start time (so
// its stat alone cannot tell them apart): the new /proc folder's inode makes it a new process.
TEST_F(RememberedProcessesTest, NewProcessUnderReusedPidIsIdentifiedAfresh)
{
    auto applications = list();
    for (int scan = 0; scan < 4; ++scan) {
        ASSERT_EQ(bundleOf(applications.scan(), 1050), std::nullopt);
    }
    // Keep the old folder's inode in use, so the new folder cannot be given its number.
    std::filesystem::rename(dir.path() / "proc/1050", dir.path() / "ended-1050");
    make(1050, "worker");
    dir.writeFile("proc/1050/root/.flatpak-info", "[Application]\nname=fm.reaper.Reaper\n");
    const auto records = applications.scan();
    EXPECT_EQ(bundleOf(records, 1050), "com.cockos.reaper");
    EXPECT_EQ(records.size(), 100U);
}

// A long-running process that replaces itself with a DAW, or ends unreaped, is seen within a
// bounded number of scans although its stat is not read at every one.
TEST_F(RememberedProcessesTest, ExecAndEndOfLongRunningProcessesAreSeen)
{
    auto applications = list();
    for (int scan = 0; scan < 4; ++scan) {
        (void)applications.scan();
    }
    make(1020, "reaper");
    make(1030, "worker", 'Z');
    bool identified = false;
    bool gone = false;
    for (int scan = 0; scan < 20 && !(identified && gone); ++scan) {
        const auto records = applications.scan();
        identified = bundleOf(records, 1020) == "com.cockos.reaper";
        gone = find(records, 1030) == nullptr;
    }
    EXPECT_TRUE(identified);
    EXPECT_TRUE(gone);
    // A process first seen in this scan is read at once, however many are remembered.
    make(1200, "reaper");
    EXPECT_EQ(bundleOf(applications.scan(), 1200), "com.cockos.reaper");
}

// Clock ticks since boot now, as a process started this moment has in its stat.
std::uint64_t ticksSinceBoot()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
}

// What must be seen at the very next scan: a young process (a launcher script) that replaces
// itself with the DAW, and a DAW that ended but is not yet reaped.
TEST_F(RememberedProcessesTest, YoungProcessesAndApplicationsAreReadAtEveryScan)
{
    const auto start = ticksSinceBoot();
    make(1040, "sh", 'S', start);
    make(1060, "reaper");
    auto applications = list();
    for (int scan = 0; scan < 4; ++scan) {
        const auto records = applications.scan();
        ASSERT_EQ(bundleOf(records, 1040), std::nullopt);
        ASSERT_EQ(bundleOf(records, 1060), "com.cockos.reaper");
    }
    for (int scan = 0; scan < 3; ++scan) {
        make(1040, scan == 2 ? "reaper" : "sh", 'S', start);
        make(1060, "reaper", scan == 2 ? 'Z' : 'S');
        const auto records = applications.scan();
        EXPECT_EQ(bundleOf(records, 1040), scan == 2 ? std::optional<std::string>("com.cockos.reaper") : std::nullopt);
        EXPECT_EQ(find(records, 1060) == nullptr, scan == 2) << scan;
    }
}

} // namespace
