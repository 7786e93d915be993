// SPDX-License-Identifier: MIT
#include "ui/screen_rows.h"

#if VELMIRO_X86_KERNELS
#include <immintrin.h>
#endif

#include <array>

namespace velmiro::ui {
namespace {

void toScreenScalar(const std::uint8_t* bgr, std::uint32_t* screen, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, bgr += 3)
        screen[i] = 0xFF000000u | std::uint32_t{bgr[2]} << 16 | std::uint32_t{bgr[1]} << 8 | bgr[0];
}

#if VELMIRO_X86_KERNELS
// Eight pixels a step: the 24 bytes are spread over both 128-bit lanes, then each pixel's three
// bytes are placed in its 32-bit slot. A step reads 32 bytes, so the last pixels go one by one.
__attribute__((target("avx2"))) void toScreenAvx2(const std::uint8_t* bgr, std::uint32_t* screen,
                                                  std::size_t pixels) {
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i place = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t done = 0;
    for (; done + 11 <= pixels; done += 8) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgr + 3 * done));
        const __m256i out = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(in, spread), place);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(screen + done), _mm256_or_si256(out, alpha));
    }
    toScreenScalar(bgr + 3 * done, screen + done, pixels - done);
}

// Sixteen pixels a step: one byte permute from 48 bytes, merged into opaque alpha. Masked loads
// read no byte past the row; only the last step's store is masked (masked stores are slow on some
// processors).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void toScreenAvx512(const std::uint8_t* bgr,
                                                                           std::uint32_t* screen,
                                                                           std::size_t pixels) {
    static constexpr auto kPlace = [] {
        std::array<std::uint8_t, 64> index{};  // byte 4i + k from byte 3i + k
        for (int i = 0; i < 64; ++i)
            index[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : i / 4 * 3 + i % 4);
        return index;
    }();
    const __m512i place = _mm512_loadu_si512(kPlace.data());
    const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    constexpr __mmask64 kStepBytes = (__mmask64{1} << 48) - 1;
    constexpr __mmask64 kColourBytes = 0x7777777777777777;  // all but each pixel's alpha byte
    std::size_t done = 0;
    for (; done + 16 <= pixels; done += 16) {
        const __m512i in = _mm512_maskz_loadu_epi8(kStepBytes, bgr + 3 * done);
        _mm512_storeu_si512(screen + done,
                            _mm512_mask_permutexvar_epi8(alpha, kColourBytes, place, in));
    }
    if (done == pixels) return;
    const std::size_t rest = pixels - done;
    const __m512i in = _mm512_maskz_loadu_epi8((__mmask64{1} << (3 * rest)) - 1, bgr + 3 * done);
    _mm512_mask_storeu_epi32(screen + done, static_cast<__mmask16>((1u << rest) - 1),
                             _mm512_mask_permutexvar_epi8(alpha, kColourBytes, place, in));
}

#endif

}  // namespace

ScreenRowConverter selectScreenRowConverter(RowPath path) {
    switch (path) {
#if VELMIRO_X86_KERNELS
        case RowPath::Avx2:
            return toScreenAvx2;
        case RowPath::Avx512:
            return toScreenAvx512;
#endif
        default:
            return toScreenScalar;
    }
}

ScreenRowConverter selectScreenRowConverter() {
    return selectScreenRowConverter(supportedRowPaths().back());
}

}  // namespace velmiro::ui
