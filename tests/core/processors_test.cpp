// SPDX-License-Identifier: MIT
#include "base/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmiro {
namespace {

namespace fs = std::filesystem;

// taskset -c 0: one processor, whatever the machine has.
TEST(Processors, FollowTheAffinityTheProcessIsGiven) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned allowed = processorsAllowed("/nonexistent", "/nonexistent");
    ::sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(allowed, 1u);
}

// A container's CPU quota (cgroup v2's cpu.max, quota and period) on the process's cgroup or
// one above it: its processors' worth of time, rounded up; "max" is no limit.
TEST(Processors, FollowTheCgroupsCpuQuota) {
    if (processorsAllowed("/nonexistent", "/nonexistent") < 2)
        GTEST_SKIP() << "a machine of one processor";
    const fs::path root =
        fs::temp_directory_path() / ("velmiro-cgroup-" + std::to_string(::getpid()));
    fs::create_directories(root / "job" / "step");
    std::ofstream(root / "self") << "0::/job/step\n";
    const struct {
        const char* job;
        const char* step;
        unsigned expected;
    } cases[] = {
        {"max 100000", "100000 100000", 1},
        {"max 100000", "50000 100000", 1},
        {"100000 100000", "max 100000", 1},
        {"max 100000", "max 100000", processorsAllowed("/nonexistent", "/nonexistent")},
    };
    for (const auto& c : cases) {
        std::ofstream(root / "job" / "cpu.max") << c.job << "\n";
        std::ofstream(root / "job" / "step" / "cpu.max") << c.step << "\n";
        EXPECT_EQ(processorsAllowed((root / "self").string(), root.string()), c.expected)
            << c.job << " / " << c.step;
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace velmiro
