/*
 * Lists the row paths this processor can run, from scalar upward, as a prefix of kAll; its length
 * is found once, by CPU feature checks on the first call, and kept.
 */
#include "picture/row_paths.h"

#include <cstddef>

namespace velmiro {

std::span<const RowPath> supportedRowPaths() {
    static constexpr RowPath kAll[] = {RowPath::Scalar, RowPath::Sse2, RowPath::Avx2,
                                       RowPath::Avx512};
    static const std::size_t count = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return 2;
        const bool hasAvx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vbmi");
        return hasAvx512 ? 4 : 3;
    }();
    return {kAll, count};
}

}  // namespace velmiro
