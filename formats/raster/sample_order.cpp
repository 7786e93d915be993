// SPDX-License-Identifier: MIT
#include "formats/raster/sample_order.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace velmiro {
namespace {

// Each pixel is read whole before it is written, so that a copy in place is safe.
void swapScalar(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels, std::size_t step) {
    for (std::size_t x = 0; x < pixels; ++x, from += step, to += step) {
        const std::uint8_t first = from[0];
        to[0] = from[2], to[1] = from[1], to[2] = first;
        if (step == 4) to[3] = from[3];
    }
}

#if defined(__x86_64__)
// Sixteen bytes shuffled at once: five pixels of three samples (the sixteenth byte, the next
// pixel's first, is written back as it was read) or four of four.
__attribute__((target("ssse3"))) std::size_t swapSsse3(const std::uint8_t* from, std::uint8_t* to,
                                                       std::size_t pixels, std::size_t step) {
    const __m128i order = step == 4
                              ? _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                              : _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const std::size_t each = step == 4 ? 4 : 5;
    std::size_t x = 0;
    // The sixteen bytes read lie within the pixels.
    for (; x + each + 1 <= pixels; x += each) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * step));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x * step), _mm_shuffle_epi8(v, order));
    }
    return x;
}
#endif

}  // namespace

void swapRedAndBlue(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels,
                    std::size_t step) {
    std::size_t done = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) done = swapSsse3(from, to, pixels, step);
#elif defined(__aarch64__)
    for (; done + 16 <= pixels; done += 16) {
        const std::size_t at = done * step;
        if (step == 4) {
            uint8x16x4_t v = vld4q_u8(from + at);
            const uint8x16_t first = v.val[0];
            v.val[0] = v.val[2], v.val[2] = first;
            vst4q_u8(to + at, v);
        } else {
            uint8x16x3_t v = vld3q_u8(from + at);
            const uint8x16_t first = v.val[0];
            v.val[0] = v.val[2], v.val[2] = first;
            vst3q_u8(to + at, v);
        }
    }
#endif
    swapScalar(from + done * step, to + done * step, pixels - done, step);
}

}  // namespace velmiro
