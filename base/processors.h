// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace velmiro {

// How many processors the program may use, 1 at least: those its affinity allows (taskset),
// no more than its cgroup's CPU quota gives time for. Asked of the system once: each asking
// reads files.
unsigned processorCount();

// The same asked again, the cgroup files found where given (for tests).
unsigned processorsAllowed(const std::string& ownCgroup = "/proc/self/cgroup",
                           const std::string& cgroupRoot = "/sys/fs/cgroup");

}  // namespace velmiro
