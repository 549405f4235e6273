// SPDX-License-Identifier: Apache-2.0
// What the machine gives this process: the CPUs it may run on and the
// memory it may use, as the kernel limits them (affinity, cgroups), not
// merely what the hardware has.
#pragma once

#include <cstdint>
#include <string>

namespace mvroi {

// The CPUs of the affinity mask, fewer when a cgroup's CPU quota allows
// fewer (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us,
// rounded up); at least 1.
int availableCpus();

// Physical memory, or the cgroup's memory limit when it is lower.
int64_t availableMemory();

// CPUs a quota allows: quota over period rounded up, 0 for no quota ("max"
// or a negative quota). Reads "QUOTA PERIOD" (cpu.max) or two numbers.
int cpusOfQuota(const std::string& quota, const std::string& period);

} // namespace mvroi
