// SPDX-License-Identifier: MIT
#include "convert/row_paths.h"

#include <cstddef>

namespace velmiro {

std::span<const RowPath> supportedRowPaths() {
#if VELMIRO_X86_KERNELS
    static constexpr RowPath kX86[] = {RowPath::Scalar, RowPath::Sse2, RowPath::Avx2,
                                       RowPath::Avx512};
    // The static lambda runs once, on first call, and gives how many paths from the front of kX86
    // apply: 2 without AVX2, and 4 only when AVX-512 F, BW and VBMI are all present.
    static const std::size_t count = [] {
        // Sets up the processor feature data that __builtin_cpu_supports reads.
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return 2;
        const bool hasAvx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vbmi");
        return hasAvx512 ? 4 : 3;
    }();
    return {kX86, count};
#elif VELMIRO_ARM_KERNELS
    // NEON is part of every AArch64 processor.
    static constexpr RowPath kArm[] = {RowPath::Scalar, RowPath::Neon};
    return kArm;
#else
    static constexpr RowPath kScalar[] = {RowPath::Scalar};
    return kScalar;
#endif
}

}  // namespace velmiro
