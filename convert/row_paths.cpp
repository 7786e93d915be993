// SPDX-License-Identifier: MIT
#include "convert/row_paths.h"

#include <cstddef>

namespace velmiro {

std::span<const RowPath> supportedRowPaths() {
    static constexpr RowPath kAll[] = {RowPath::Scalar, RowPath::Sse2, RowPath::Avx2,
                                       RowPath::Avx512};
#if VELMIRO_X86_KERNELS
    static const std::size_t count = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return 2;
        const bool hasAvx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vbmi");
        return hasAvx512 ? 4 : 3;
    }();
#else
    constexpr std::size_t count = 1;
#endif
    return {kAll, count};
}

}  // namespace velmiro
