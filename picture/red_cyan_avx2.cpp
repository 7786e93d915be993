// The 256-bit row converters. Sixteen pixels at a time: byte shuffles gather their blue, green
// and red into separate vectors, the arithmetic runs in 16-bit lanes exactly as convertColour
// does, and shuffles put the results back in place. Compiled for AVX2 and only called on
// processors that have it.

#include <immintrin.h>

#include <array>

#include "picture/red_cyan_rows.h"

namespace velmiro {

RowConverter scalarRowConverter(Method method, int bytesPerPixel);

namespace {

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

__attribute__((target("avx2"))) inline __m128i load(const ShuffleMask& mask) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
}

// floor(n / 100) = (n × 41944) >> 22 for every n below 43690, in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i floorDiv100(__m256i n) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(n, _mm256_set1_epi16(static_cast<short>(41944))),
                             6);
}

// round(n / 100), an exact half to even, for n in 0..25500: floor((n + 49 + (q & 1)) / 100)
// with q = floor(n / 100) rounds a half up exactly when q is odd.
__attribute__((target("avx2"))) inline __m256i divideBy100(__m256i n) {
    const __m256i q = floorDiv100(n);
    const __m256i halfUpWhenOdd =
        _mm256_add_epi16(_mm256_set1_epi16(49), _mm256_and_si256(q, _mm256_set1_epi16(1)));
    return floorDiv100(_mm256_add_epi16(n, halfUpWhenOdd));
}

template <Method M>
__attribute__((target("avx2"))) inline __m256i cyanLevel(__m256i g, __m256i b) {
    if constexpr (M == Method::Average || M == Method::TwoColourAverage) {
        const __m256i sum = _mm256_add_epi16(g, b);
        const __m256i half = _mm256_srli_epi16(sum, 1);
        return _mm256_add_epi16(
            half, _mm256_and_si256(_mm256_and_si256(sum, half), _mm256_set1_epi16(1)));
    } else if constexpr (M == Method::Maximum) {
        return _mm256_max_epu16(g, b);
    } else if constexpr (M == Method::Minimum) {
        return _mm256_min_epu16(g, b);
    } else {
        return g;
    }
}

__attribute__((target("avx2"))) inline __m128i narrow(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <std::size_t N>
__attribute__((target("avx2"))) inline __m128i gather(const __m128i (&in)[N],
                                                      const std::array<ShuffleMask, N>& masks) {
    __m128i v = _mm_shuffle_epi8(in[0], load(masks[0]));
    for (std::size_t part = 1; part < N; ++part)
        v = _mm_or_si128(v, _mm_shuffle_epi8(in[part], load(masks[part])));
    return v;
}

template <Method M, int BytesPerPixel>
__attribute__((target("avx2"))) void convertRowAvx2(std::uint8_t* row, std::size_t pixels,
                                                    const ConversionTables& tables) {
    constexpr int N = BytesPerPixel;  // 16-byte vectors a block
    static constexpr auto kBlue = maskTable<N>([](int part) { return gatherMask(N, 0, part); });
    static constexpr auto kGreen = maskTable<N>([](int part) { return gatherMask(N, 1, part); });
    static constexpr auto kRed = maskTable<N>([](int part) { return gatherMask(N, 2, part); });
    static constexpr auto kCyanSide =
        maskTable<N>([](int part) { return scatterMask(N, 0b011, part); });
    static constexpr auto kRedSide =
        maskTable<N>([](int part) { return scatterMask(N, 0b100, part); });

    const __m256i t = _mm256_set1_epi16(static_cast<short>(tables.t));
    const __m256i rest = _mm256_set1_epi16(static_cast<short>(100 - tables.t));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));

    std::size_t done = 0;
    for (; done + kBlock <= pixels; done += kBlock) {
        std::uint8_t* p = row + done * N;
        __m128i in[N];
        for (int part = 0; part < N; ++part)
            in[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));

        const __m256i green = _mm256_cvtepu8_epi16(gather(in, kGreen));
        const __m256i red = _mm256_cvtepu8_epi16(gather(in, kRed));
        __m256i cyan = green;
        if constexpr (M != Method::Green && M != Method::TwoColourGreen)
            cyan = cyanLevel<M>(green, _mm256_cvtepu8_epi16(gather(in, kBlue)));

        const __m256i cyanTimesT = _mm256_mullo_epi16(cyan, t);
        const __m128i cyanSide = narrow(divideBy100(cyanTimesT));
        __m128i redSide;
        if constexpr (blendsRed(M))
            redSide =
                narrow(divideBy100(_mm256_add_epi16(cyanTimesT, _mm256_mullo_epi16(red, rest))));
        else
            redSide = narrow(divideBy100(_mm256_mullo_epi16(red, t)));

        for (int part = 0; part < N; ++part) {
            __m128i out = _mm_or_si128(_mm_shuffle_epi8(cyanSide, load(kCyanSide[part])),
                                       _mm_shuffle_epi8(redSide, load(kRedSide[part])));
            if constexpr (N == 4)
                out = _mm_or_si128(out, _mm_and_si128(in[part], alpha));  // alpha kept
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * part), out);
        }
    }
    if (done < pixels) scalarRowConverter(tables.method, N)(row + done * N, pixels - done, tables);
}

template <int BytesPerPixel>
RowConverter converterFor(Method method) {
    return forMethod(method, [](auto m) -> RowConverter {
        return convertRowAvx2<decltype(m)::value, BytesPerPixel>;
    });
}

}  // namespace

RowConverter avx2RowConverter(Method method, int bytesPerPixel) {
    return bytesPerPixel == 3 ? converterFor<3>(method) : converterFor<4>(method);
}

}  // namespace velmiro
