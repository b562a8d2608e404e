#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cc::platform {

// How many CPUs this process may keep busy: those its affinity lets it run on (`taskset`, a
// container's cpuset), fewer when its cgroup's CPU quota grants less time than that; at least
// 1. What every pool of worker threads is sized from: the number of CPUs the machine has says
// nothing of how many this process gets.
unsigned usableCpuCount();

// The CPUs the affinity of the calling thread allows; absent when it cannot be read.
std::optional<unsigned> affinityCpuCount();

// The whole CPUs a cgroup v2 `cpu.max` text grants ("50000 100000": half a CPU, rounded up to
// 1); absent for "max" (no quota) and for a text that is not a quota.
std::optional<unsigned> cpusOfQuota(std::string_view cpuMax);

// The tightest quota on the way from the process's cgroup up to the root of the cgroup v2
// tree mounted at `cgroupRoot`, the process's cgroup read from `procSelfCgroup` (the text of
// /proc/self/cgroup); absent when none is set or none can be read.
std::optional<unsigned> cgroupCpuQuota(const std::string& cgroupRoot, std::string_view procSelfCgroup);

} // namespace cc::platform
