// SPDX-License-Identifier: MIT
// The 256-bit row converters. Thirty-two pixels at a time, as two blocks of sixteen, one in each
// 128-bit lane: byte shuffles gather their blue, green and red into separate vectors, the
// arithmetic runs in 16-bit lanes exactly as convertColour does, and shuffles put the results
// back in place. Compiled for AVX2 and only called on processors that have it.

#include <immintrin.h>

#include <array>

#define VELMIRO_KERNEL_TARGET __attribute__((target("avx2")))
#include "convert/x86/kernel_common.h"

namespace velmiro::x86 {
namespace {

struct Avx2 {
    using V = __m256i;
    VELMIRO_KERNEL_TARGET static V set16(int value) {
        return _mm256_set1_epi16(static_cast<short>(value));
    }
    VELMIRO_KERNEL_TARGET static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    VELMIRO_KERNEL_TARGET static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    VELMIRO_KERNEL_TARGET static V mulhi16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    VELMIRO_KERNEL_TARGET static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    VELMIRO_KERNEL_TARGET static V srli16(V a, int bits) { return _mm256_srli_epi16(a, bits); }
};

constexpr int kBlock = 16;  // pixels a step

using ShuffleMask = std::array<std::int8_t, 16>;

// Gathers channel `channel` of 16 pixels from input vector `part` into lanes 0..15.
constexpr ShuffleMask gatherMask(int bytesPerPixel, int channel, int part) {
    ShuffleMask mask{};
    for (int lane = 0; lane < 16; ++lane) {
        const int source = bytesPerPixel * lane + channel;
        mask[lane] = static_cast<std::int8_t>(source / 16 == part ? source % 16 : -128);
    }
    return mask;
}

// Places pixel values from lanes 0..15 into output vector `part` at the bytes of the given
// channels (a bit set for each).
constexpr ShuffleMask scatterMask(int bytesPerPixel, unsigned channels, int part) {
    ShuffleMask mask{};
    for (int offset = 0; offset < 16; ++offset) {
        const int target = 16 * part + offset;
        const int channel = target % bytesPerPixel;
        mask[offset] =
            static_cast<std::int8_t>((channels >> channel) & 1 ? target / bytesPerPixel : -128);
    }
    return mask;
}

template <int BytesPerPixel, typename Make>
constexpr auto maskTable(Make make) {
    std::array<ShuffleMask, BytesPerPixel> table{};
    for (int part = 0; part < BytesPerPixel; ++part) table[part] = make(part);
    return table;
}

VELMIRO_KERNEL_TARGET inline __m128i load(const ShuffleMask& mask) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
}

template <Method M>
VELMIRO_KERNEL_TARGET inline __m256i cyanLevel(__m256i g, __m256i b) {
    if constexpr (M == Method::Average || M == Method::TwoColourAverage) {
        return averageHalfEven16<Avx2>(g, b);
    } else if constexpr (M == Method::Maximum) {
        return _mm256_max_epu16(g, b);
    } else if constexpr (M == Method::Minimum) {
        return _mm256_min_epu16(g, b);
    } else {
        return g;
    }
}

// The 16 shuffle-mask bytes in both 128-bit lanes.
VELMIRO_KERNEL_TARGET inline __m256i bothLanes(const ShuffleMask& mask) {
    return _mm256_broadcastsi128_si256(load(mask));
}

template <std::size_t N>
VELMIRO_KERNEL_TARGET inline __m256i gather(const __m256i (&in)[N],
                                            const std::array<ShuffleMask, N>& masks) {
    __m256i v = _mm256_shuffle_epi8(in[0], bothLanes(masks[0]));
    for (std::size_t part = 1; part < N; ++part)
        v = _mm256_or_si256(v, _mm256_shuffle_epi8(in[part], bothLanes(masks[part])));
    return v;
}

// The cyan side (the scaled cyan level) and the red side of pixels in 16-bit lanes.
template <Method M>
VELMIRO_KERNEL_TARGET inline void convertLanes(__m256i g, __m256i b, __m256i r, __m256i t,
                                               __m256i rest, __m256i& cyanSide, __m256i& redSide) {
    const __m256i cyanTimesT = _mm256_mullo_epi16(cyanLevel<M>(g, b), t);
    cyanSide = roundHalfEvenDiv100<Avx2>(cyanTimesT);
    if constexpr (blendsRed(M))
        redSide =
            roundHalfEvenDiv100<Avx2>(_mm256_add_epi16(cyanTimesT, _mm256_mullo_epi16(r, rest)));
    else
        redSide = roundHalfEvenDiv100<Avx2>(_mm256_mullo_epi16(r, t));
}

// Converts two blocks of 16 pixels at once, one in each 128-bit lane. A block is N 16-byte
// vectors at `first` and at `second`; the two may be the same block, which is then written
// twice with the same bytes.
template <Method M, int N>
VELMIRO_KERNEL_TARGET inline void convertTwoBlocks(std::uint8_t* first, std::uint8_t* second,
                                                   __m256i t, __m256i rest) {
    static constexpr auto kBlue = maskTable<N>([](int part) { return gatherMask(N, 0, part); });
    static constexpr auto kGreen = maskTable<N>([](int part) { return gatherMask(N, 1, part); });
    static constexpr auto kRed = maskTable<N>([](int part) { return gatherMask(N, 2, part); });
    static constexpr auto kCyanSide =
        maskTable<N>([](int part) { return scatterMask(N, 0b011, part); });
    static constexpr auto kRedSide =
        maskTable<N>([](int part) { return scatterMask(N, 0b100, part); });

    __m256i in[N];
    for (int part = 0; part < N; ++part)
        in[part] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + 16 * part),
                                       reinterpret_cast<const __m128i*>(first + 16 * part));
    const __m256i green = gather(in, kGreen);
    const __m256i red = gather(in, kRed);
    const __m256i blue = usesBlue(M) ? gather(in, kBlue) : green;

    // Widened to 16 bits, the low and the high half of each lane's bytes; packing them back
    // pairs up within lanes the same way, so the pixel order returns.
    const __m256i zero = _mm256_setzero_si256();
    __m256i cyanLow, redLow, cyanHigh, redHigh;
    convertLanes<M>(_mm256_unpacklo_epi8(green, zero), _mm256_unpacklo_epi8(blue, zero),
                    _mm256_unpacklo_epi8(red, zero), t, rest, cyanLow, redLow);
    convertLanes<M>(_mm256_unpackhi_epi8(green, zero), _mm256_unpackhi_epi8(blue, zero),
                    _mm256_unpackhi_epi8(red, zero), t, rest, cyanHigh, redHigh);
    const __m256i cyanSide = _mm256_packus_epi16(cyanLow, cyanHigh);
    const __m256i redSide = _mm256_packus_epi16(redLow, redHigh);

    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (int part = 0; part < N; ++part) {
        __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(cyanSide, bothLanes(kCyanSide[part])),
                                      _mm256_shuffle_epi8(redSide, bothLanes(kRedSide[part])));
        if constexpr (N == 4) out = _mm256_or_si256(out, _mm256_and_si256(in[part], alpha));
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(second + 16 * part),
                             reinterpret_cast<__m128i*>(first + 16 * part), out);
    }
}

template <Method M, int BytesPerPixel>
VELMIRO_KERNEL_TARGET void convertRowOf(std::uint8_t* row, std::size_t pixels,
                                        const ConversionTables& tables) {
    constexpr int N = BytesPerPixel;  // 16-byte vectors a block
    const __m256i t = _mm256_set1_epi16(static_cast<short>(tables.t));
    const __m256i rest = _mm256_set1_epi16(static_cast<short>(100 - tables.t));

    std::size_t done = 0;
    for (; done + 2 * kBlock <= pixels; done += 2 * kBlock) {
        std::uint8_t* p = row + done * N;
        convertTwoBlocks<M, N>(p, p + 16 * N, t, rest);
    }
    if (done + kBlock <= pixels) {  // one block left: in both lanes
        std::uint8_t* p = row + done * N;
        convertTwoBlocks<M, N>(p, p, t, rest);
        done += kBlock;
    }
    if (done < pixels) scalarRowConverter(tables.method, N)(row + done * N, pixels - done, tables);
}

template <Method M>
VELMIRO_KERNEL_TARGET void convertRow24(std::uint8_t* row, std::size_t pixels,
                                        const ConversionTables& tables) {
    convertRowOf<M, 3>(row, pixels, tables);
}
template <Method M>
VELMIRO_KERNEL_TARGET void convertRow32(std::uint8_t* row, std::size_t pixels,
                                        const ConversionTables& tables) {
    convertRowOf<M, 4>(row, pixels, tables);
}

}  // namespace

RowConverter avx2RowConverter(Method method, int bytesPerPixel) {
    return rowConverterFor(method, bytesPerPixel);
}

}  // namespace velmiro::x86
