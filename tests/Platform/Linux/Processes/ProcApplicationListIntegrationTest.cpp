#include "Platform/Linux/Processes/ProcApplicationList.h"
#include "Doubles/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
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

} // namespace
