// SPDX-License-Identifier: MIT
#include <jxl/thread_parallel_runner.h>

#include <new>

#include "formats/jxl/jxl_rows.h"

namespace velmiro::jxl {

// For one thread or none the runner is empty, and callers then set no parallel runner; otherwise a
// libjxl pool of that many threads is made, and a failure to make it throws bad_alloc.
Runner runnerFor(unsigned threads) {
    if (threads <= 1) return {nullptr, JxlThreadParallelRunnerDestroy};
    Runner runner(JxlThreadParallelRunnerCreate(nullptr, threads), JxlThreadParallelRunnerDestroy);
    if (!runner) throw std::bad_alloc();
    return runner;
}

}  // namespace velmiro::jxl
