// SPDX-License-Identifier: MIT
#pragma once

// Times a piece of work beside its limit (memcpy, a raw read, a minimal program) in the same
// benchmark, one after the other in every iteration, so drift on the machine affects both
// alike. The benchmark's time is the work's; the counter "x_limit" is work ÷ limit.

#include <benchmark/benchmark.h>

#include <chrono>

namespace velmiro::bench {

template <typename Work, typename Limit>
void timeBesideLimit(benchmark::State& state, Work&& work, Limit&& limit) {
    using Clock = std::chrono::steady_clock;
    double workSeconds = 0;
    double limitSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        limit();
        const auto middle = Clock::now();
        work();
        const auto end = Clock::now();
        const double thisWork = std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(thisWork);
        workSeconds += thisWork;
        limitSeconds += std::chrono::duration<double>(middle - start).count();
    }
    state.counters["x_limit"] = workSeconds / limitSeconds;
    state.counters["limit_ms"] = 1000 * limitSeconds / static_cast<double>(state.iterations());
}

}  // namespace velmiro::bench
