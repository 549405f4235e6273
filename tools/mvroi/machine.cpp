// SPDX-License-Identifier: Apache-2.0
#include "machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace mvroi {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A cgroup file of the process's group, or, in a container that shows its
// own group as the root of the mount, of the mount's root.
std::string cgroupLine(const std::string& folder, const std::string& root, const std::string& file) {
    if (folder.empty()) return "";
    std::string line = firstLine(folder + "/" + file);
    return line.empty() ? firstLine(root + "/" + file) : line;
}

// Where a hierarchy is mounted: cgroup v2 at /sys/fs/cgroup, v1 per controller list.
std::string cgroupRoot(const std::string& controller, const std::string& controllers) {
    return controller.empty() ? std::string("/sys/fs/cgroup") : "/sys/fs/cgroup/" + controllers;
}

// The process's cgroup folders: the v2 one ("0::/path") and, for cgroup v1,
// the one of the named controller ("N:cpu,cpuacct:/path").
std::string cgroupFolder(const std::string& controller) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (controller.empty() && controllers.empty()) return cgroupRoot(controller, controllers) + path;
        std::stringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (!controller.empty() && name == controller) return cgroupRoot(controller, controllers) + path;
    }
    return "";
}

// The v1 hierarchy a folder of it lies in: /sys/fs/cgroup/CONTROLLERS.
std::string mountOf(const std::string& folder) {
    return folder.substr(0, folder.find('/', std::strlen("/sys/fs/cgroup/")));
}

int cgroupCpus() {
    std::string line = cgroupLine(cgroupFolder(""), cgroupRoot("", ""), "cpu.max");
    size_t space = line.find(' ');
    if (space != std::string::npos) return cpusOfQuota(line.substr(0, space), line.substr(space + 1));
    std::string v1 = cgroupFolder("cpu");
    return cpusOfQuota(cgroupLine(v1, mountOf(v1), "cpu.cfs_quota_us"), cgroupLine(v1, mountOf(v1), "cpu.cfs_period_us"));
}

int64_t number(const std::string& text) {
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() ? -1 : v;
}

} // namespace

int cpusOfQuota(const std::string& quota, const std::string& period) {
    int64_t q = number(quota), p = number(period);
    if (q <= 0 || p <= 0) return 0;
    return static_cast<int>(std::min<int64_t>((q + p - 1) / p, 1 << 20));
}

int availableCpus() {
    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                          : static_cast<int>(std::thread::hardware_concurrency());
    int quota = cgroupCpus();
    if (quota > 0) cpus = std::min(cpus, quota);
    return std::max(cpus, 1);
}

int64_t availableMemory() {
    int64_t physical = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    int64_t limit = number(cgroupLine(cgroupFolder(""), cgroupRoot("", ""), "memory.max"));
    if (limit <= 0) {
        std::string v1 = cgroupFolder("memory");
        limit = number(cgroupLine(v1, mountOf(v1), "memory.limit_in_bytes"));
    }
    return limit > 0 && limit < physical ? limit : physical;
}

} // namespace mvroi
