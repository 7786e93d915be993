// SPDX-License-Identifier: MIT
#include "base/processors.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace velmiro {
namespace {

// The processors this process may run on (taskset, a container's cpuset).
unsigned affinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return unsigned(CPU_COUNT(&set));
}

// The processors' worth of time a cgroup v2 quota ("cpu.max": quota and period) gives the
// process, rounded up; 0 where there is none. A container limited to one CPU gets 1.
unsigned quotaCount(const std::string& ownCgroup, const std::string& cgroupRoot) {
    std::ifstream cgroups(ownCgroup);
    std::string line, path;
    while (std::getline(cgroups, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty()) return 0;
    unsigned fewest = 0;
    // The limit may be set on the process's cgroup or on any above it.
    for (std::string at = path;; at = at.substr(0, at.rfind('/'))) {
        std::ifstream max(cgroupRoot + at + "/cpu.max");
        std::string quota;
        double period = 0;
        char* end = nullptr;
        const double share =
            max >> quota >> period && period > 0 ? std::strtod(quota.c_str(), &end) / period : 0;
        // "max" (no limit) and anything that isn't a number leave the count alone.
        if (end && *end == '\0' && end != quota.c_str() && share > 0) {
            const auto count = unsigned(std::clamp(std::ceil(share), 1.0, 65536.0));
            fewest = fewest == 0 ? count : std::min(fewest, count);
        }
        if (at.empty() || at == "/") break;
    }
    return fewest;
}

}  // namespace

unsigned processorsAllowed(const std::string& ownCgroup, const std::string& cgroupRoot) {
    unsigned n = affinityCount();
    if (n == 0) n = std::thread::hardware_concurrency();
    if (const unsigned quota = quotaCount(ownCgroup, cgroupRoot); quota != 0)
        n = std::min(n, quota);
    return std::max(1u, n);
}

unsigned processorCount() {
    static const unsigned count = processorsAllowed();
    return count;
}

}  // namespace velmiro
