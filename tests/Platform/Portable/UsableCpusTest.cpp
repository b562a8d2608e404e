/*
 * Checks how many CPUs the process may use, as limited by the scheduler affinity and by cgroup v2
 * quotas. cpusOfQuota turns the text of one cpu.max into a count, and cgroupCpuQuota applies the
 * smallest such count between the process's cgroup and the root. The quota tests work on literal
 * text and a temporary folder tree. The affinity test changes the real mask of its own thread and
 * has to put it back.
 */
#include "Platform/Portable/UsableCpus.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using cc::platform::affinityCpuCount;
using cc::platform::cgroupCpuQuota;
using cc::platform::cpusOfQuota;
using cc::platform::usableCpuCount;

TEST(UsableCpus, AQuotaGrantsItsShareOfCpusRoundedUp)
{
    // The text is a quota and a period in microseconds, and the count is their quotient rounded
    // up: 150000 / 100000 is 1.5 and gives 2. Text that is malformed or has no positive quota and
    // period gives nullopt, meaning no limit, and not 0 CPUs.
    const struct {
        const char* cpuMax;
        std::optional<unsigned> cpus;
    } cases[] = {
        {"max 100000\n", std::nullopt},
        {"50000 100000\n", 1U}, // half a CPU still runs one thread
        {"100000 100000\n", 1U},
        {"150000 100000\n", 2U},
        {"200000 100000", 2U},
        {"400000 50000\n", 8U},
        {"1 100000\n", 1U},
        {"", std::nullopt},
        {"max", std::nullopt},
        {"100000\n", std::nullopt}, // no period
        {"0 100000\n", std::nullopt},
        {"-50000 100000\n", std::nullopt},
        {"50000 0\n", std::nullopt},
        {"half 100000\n", std::nullopt},
        {"50000 100000 7\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cpusOfQuota(c.cpuMax), c.cpus) << '"' << c.cpuMax << '"';
    }
}

TEST(UsableCpus, TheTightestQuotaOnTheWayUpTheCgroupTreeHolds)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> cpuMax; // folder under the root, text
        // Lines of the form id:controllers:path, as in /proc/self/cgroup. The unified hierarchy is
        // the line that starts with "0::", and its path is looked up below the root folder.
        std::string procSelfCgroup;
        // The minimum over all levels: a parent with 200000 / 100000 and an own quota of 400000 /
        // 100000 give 2, not 4. In the case that climbs out, x does exist under the root with a
        // quota of one CPU, so merely dropping the ".." would wrongly give 1.
        std::optional<unsigned> cpus;
    } cases[] = {
        {"no quota anywhere", {{"user.slice/app", "max 100000\n"}}, "0::/user.slice/app\n", std::nullopt},
        {"the process's own", {{"user.slice/app", "50000 100000\n"}}, "0::/user.slice/app\n", 1U},
        {"a parent's, tighter than the own",
         {{"user.slice", "200000 100000\n"}, {"user.slice/app", "400000 100000\n"}},
         "0::/user.slice/app\n",
         2U},
        {"the own, tighter than a parent's",
         {{"user.slice", "800000 100000\n"}, {"user.slice/app", "300000 100000\n"}},
         "0::/user.slice/app\n",
         3U},
        {"the hybrid layout's other lines are not the unified one",
         {{"user.slice/app", "100000 100000\n"}},
         "4:memory:/elsewhere\n1:cpu:/\n0::/user.slice/app\n",
         1U},
        {"the root cgroup has no cpu.max of its own", {}, "0::/\n", std::nullopt},
        {"no unified line (cgroup v1 only)",
         {{"user.slice/app", "100000 100000\n"}},
         "1:cpu:/user.slice/app\n",
         std::nullopt},
        {"a path that climbs out", {{"x", "100000 100000\n"}}, "0::/../x\n", std::nullopt},
        {"a cgroup gone meanwhile", {}, "0::/user.slice/gone\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so no cpu.max of an earlier case is found.
        cc::testsupport::TempDir root;
        for (const auto& [folder, text] : c.cpuMax) {
            root.writeFile(folder + "/cpu.max", text);
        }
        EXPECT_EQ(cgroupCpuQuota(root.str(), c.procSelfCgroup), c.cpus);
    }
}

TEST(UsableCpus, TheAffinityOfTheProcessLimitsThem)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // The numbers are kept, not just their count, because the allowed CPUs need not start at 0 or
    // be adjacent.
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(affinityCpuCount(), static_cast<unsigned>(cpus.size()));
    // Not an equality, since a cgroup quota on the test machine may lower the count further.
    EXPECT_LE(usableCpuCount(), cpus.size());
    EXPECT_GE(usableCpuCount(), 1U);

    // Narrowed as `taskset` narrows it (for this thread, which is what the count reads).
    for (std::size_t keep : {std::size_t{1}, std::size_t{2}}) {
        if (keep > cpus.size()) {
            continue;
        }
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (std::size_t i = 0; i < keep; ++i) {
            // Picked from the CPUs already allowed, as the kernel refuses a mask that leaves no
            // usable one.
            CPU_SET(cpus[i], &narrowed);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
        EXPECT_EQ(affinityCpuCount(), keep);
        EXPECT_LE(usableCpuCount(), keep);
    }
    // Restored before the check below, which compares with the mask the process started with;
    // later tests on this thread would inherit a narrowed one as well.
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);

    // Started under `taskset` by the test run, which says how many CPUs it left the process.
    if (const char* expected = std::getenv("CC_EXPECT_AFFINITY_CPUS")) {
        EXPECT_EQ(affinityCpuCount(), static_cast<unsigned>(std::atoi(expected)));
        EXPECT_LE(usableCpuCount(), static_cast<unsigned>(std::atoi(expected)));
    }
}
