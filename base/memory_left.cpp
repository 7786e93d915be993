// SPDX-License-Identifier: MIT
#include "base/memory_left.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace velmiro {
namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// MemAvailable and SwapFree from /proc/meminfo, in bytes.
std::size_t systemMemoryLeft() {
    std::ifstream meminfo("/proc/meminfo");
    std::size_t total = 0;
    bool found = false;
    std::string key;
    std::size_t kibibytes = 0;
    std::string unit;
    while (meminfo >> key >> kibibytes >> unit) {
        if (key == "MemAvailable:" || key == "SwapFree:") {
            total += kibibytes * 1024;
            found = true;
        }
    }
    // Where neither entry is found, this bound is skipped.
    return found ? total : kUnbounded;
}

std::size_t addressSpaceLeft() {
    struct rlimit limit {};
    // No readable limit, or an unlimited one, means no bound.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnbounded;
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    if (!(statm >> pages)) return kUnbounded;
    // The first field of statm is the process's whole virtual size in pages, which is what
    // RLIMIT_AS counts.
    const std::size_t used = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // A process already over its limit has 0 left rather than a wrapped-around difference.
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

bool fitsInMemory(std::size_t bytes) {
    return bytes <= systemMemoryLeft() && bytes <= addressSpaceLeft();
}

void needMemory(std::size_t bytes) {
    if (!fitsInMemory(bytes)) throw std::bad_alloc();
}

}  // namespace velmiro
