// SPDX-License-Identifier: MIT
#pragma once

// Times a piece of work beside its limit (memcpy, a raw read, a minimal program) in the same
// benchmark, one after the other in every iteration, so drift on the machine affects both
// alike. The benchmark's time is the work's; the counter "x_limit" is the median of each
// iteration's work ÷ limit (one slow iteration of either moves it little), "limit_ms" the
// limit's mean time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velmiro::bench {

template <typename Work, typename Limit>
void timeBesideLimit(benchmark::State& state, Work&& work, Limit&& limit) {
    using Clock = std::chrono::steady_clock;
    double limitSeconds = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto start = Clock::now();
        limit();
        const auto middle = Clock::now();
        work();
        const auto end = Clock::now();
        const double thisWork = std::chrono::duration<double>(end - middle).count();
        const double thisLimit = std::chrono::duration<double>(middle - start).count();
        state.SetIterationTime(thisWork);
        limitSeconds += thisLimit;
        ratios.push_back(thisWork / thisLimit);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t half = ratios.size() / 2;
    state.counters["x_limit"] =
        ratios.size() % 2 ? ratios[half] : (ratios[half - 1] + ratios[half]) / 2;
    state.counters["limit_ms"] = 1000 * limitSeconds / static_cast<double>(state.iterations());
}

}  // namespace velmiro::bench
