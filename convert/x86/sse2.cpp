// SPDX-License-Identifier: MIT
// The 128-bit row converters, on the SSE2 every x86-64 processor has. Without a byte shuffle the
// channels stay where they are and the arithmetic follows them:
// - 24 bits: sixteen pixels (three vectors) a step. Each byte's cyan level comes from its
//   neighbours in the byte stream, and a fixed mask per vector says which byte is blue, green
//   or red.
// - 32 bits: four pixels a step. Each pixel is two 16-bit lanes, cyan level and red.

#include <emmintrin.h>

#include <array>

// SSE2 is part of every x86-64 processor: no target attribute needed.
#define VELMIRO_KERNEL_TARGET
#include "convert/x86/kernel_common.h"

namespace velmiro::x86 {
namespace {

struct Sse2 {
    using V = __m128i;
    static V set8(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
    static V set16(int value) { return _mm_set1_epi16(static_cast<short>(value)); }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub8(V a, V b) { return _mm_sub_epi8(a, b); }
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V andOfXor(V a, V b, V c) { return _mm_and_si128(_mm_xor_si128(a, b), c); }
    static V avg8(V a, V b) { return _mm_avg_epu8(a, b); }
    static V mulhi16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V srli16(V a, int bits) { return _mm_srli_epi16(a, bits); }
};

inline __m128i set16(int value) {
    return Sse2::set16(value);
}

// The cyan level of green and blue bytes; `Green` and `TwoColourGreen` never ask.
template <Method M>
inline __m128i cyanLevel8(__m128i g, __m128i b) {
    if constexpr (M == Method::Maximum)
        return _mm_max_epu8(g, b);
    else if constexpr (M == Method::Minimum)
        return _mm_min_epu8(g, b);
    else
        return averageHalfEven8<Sse2>(g, b);
}

// 24 bits. Byte k of the stream is blue, green or red as k % 3 is 0, 1 or 2; a step of 48 bytes
// starts on a blue byte and ends on a red one.
constexpr int kPixels24 = 16;

struct ChannelSelectors24 {
    __m128i blue, green, red;
};

// Per vector of a step and per channel, 0xFF at the bytes of that channel.
constexpr auto kChannelBytes24 = [] {
    std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> bytes{};
    for (int part = 0; part < 3; ++part)
        for (int j = 0; j < 16; ++j) bytes[part][(16 * part + j) % 3][j] = 0xFF;
    return bytes;
}();

inline ChannelSelectors24 channelSelectors24(int part) {
    const auto load = [&](int channel) {
        return _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(kChannelBytes24[part][channel].data()));
    };
    return {load(0), load(1), load(2)};
}

// Byte k of the result is byte k + 1 (one byte later) of the stream v[0..2].
inline __m128i later(const __m128i (&v)[3], int part) {
    const __m128i own = _mm_srli_si128(v[part], 1);
    return part == 2 ? own : _mm_or_si128(own, _mm_slli_si128(v[part + 1], 15));
}

// Byte k of the result is byte k − 1 or k − 2 of the stream.
template <int Bytes>
inline __m128i earlier(const __m128i (&v)[3], int part) {
    const __m128i own = _mm_slli_si128(v[part], Bytes);
    return part == 0 ? own : _mm_or_si128(own, _mm_srli_si128(v[part - 1], 16 - Bytes));
}

inline __m128i pick(const ChannelSelectors24& m, __m128i atBlue, __m128i atGreen, __m128i atRed) {
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(m.blue, atBlue), _mm_and_si128(m.green, atGreen)),
        _mm_and_si128(m.red, atRed));
}

// round(v × t / 100) in every byte.
inline __m128i scaleBytes(__m128i v, __m128i t) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(
        roundHalfEvenDiv100<Sse2>(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), t)),
        roundHalfEvenDiv100<Sse2>(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), t)));
}

// round((t × c + (100 − t) × r) / 100) for bytes.
inline __m128i blendBytes(__m128i c, __m128i r, __m128i t, __m128i rest) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(
        blend16<Sse2>(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(r, zero), t, rest),
        blend16<Sse2>(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(r, zero), t, rest));
}

template <Method M>
void convertRow24(std::uint8_t* row, std::size_t pixels, const ConversionTables& tables) {
    const ChannelSelectors24 masks[3] = {channelSelectors24(0), channelSelectors24(1),
                                         channelSelectors24(2)};
    const __m128i t = set16(tables.t);
    const __m128i rest = set16(100 - tables.t);

    std::size_t done = 0;
    for (; done + kPixels24 <= pixels; done += kPixels24) {
        auto* p = reinterpret_cast<__m128i*>(row + done * 3);
        const __m128i in[3] = {_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2)};

        // The cyan level of each pixel at its blue byte: blue with the green one byte later.
        __m128i pair[3];
        if constexpr (usesBlue(M))
            for (int part = 0; part < 3; ++part)
                pair[part] = cyanLevel8<M>(later(in, part), in[part]);

        for (int part = 0; part < 3; ++part) {
            const ChannelSelectors24& m = masks[part];
            __m128i out;
            if constexpr (blendsRed(M)) {
                // The cyan level at every byte of its pixel; red blended with it at the red byte.
                const __m128i cyan =
                    usesBlue(M)
                        ? pick(m, pair[part], earlier<1>(pair, part), earlier<2>(pair, part))
                        : pick(m, later(in, part), in[part], earlier<1>(in, part));
                out = blendBytes(cyan, _mm_and_si128(m.red, in[part]), t, rest);
            } else {
                // The cyan level at blue and green, red itself at red; then every byte scaled.
                const __m128i cyanRed = usesBlue(M)
                                            ? pick(m, pair[part], earlier<1>(pair, part), in[part])
                                            : pick(m, later(in, part), in[part], in[part]);
                out = scaleBytes(cyanRed, t);
            }
            _mm_storeu_si128(p + part, out);
        }
    }
    if (done < pixels) scalarRowConverter(tables.method, 3)(row + done * 3, pixels - done, tables);
}

// 32 bits: per pixel, the 16-bit lane 0 holds the cyan level and lane 1 red.
constexpr int kPixels32 = 4;

template <Method M>
void convertRow32(std::uint8_t* row, std::size_t pixels, const ConversionTables& tables) {
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i redByte = _mm_set1_epi32(0xFF0000);
    const __m128i alphaByte = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i weights =
        blendsRed(M) ? _mm_set1_epi32(tables.t | (100 - tables.t) << 16) : set16(tables.t);

    std::size_t done = 0;
    for (; done + kPixels32 <= pixels; done += kPixels32) {
        auto* p = reinterpret_cast<__m128i*>(row + done * 4);
        const __m128i x = _mm_loadu_si128(p);
        const __m128i g = _mm_and_si128(_mm_srli_epi32(x, 8), lowByte);
        __m128i cyan = g;
        if constexpr (M == Method::Average || M == Method::TwoColourAverage) {
            cyan = averageHalfEven16<Sse2>(g, _mm_and_si128(x, lowByte));
        } else if constexpr (M == Method::Maximum) {
            cyan = _mm_max_epi16(g, _mm_and_si128(x, lowByte));
        } else if constexpr (M == Method::Minimum) {
            cyan = _mm_min_epi16(g, _mm_and_si128(x, lowByte));
        }
        const __m128i products =
            _mm_mullo_epi16(_mm_or_si128(cyan, _mm_and_si128(x, redByte)), weights);
        // Blending adds the cyan level × t to red × (100 − t) in lane 1.
        const __m128i sums =
            blendsRed(M) ? _mm_add_epi16(products, _mm_slli_epi32(products, 16)) : products;
        const __m128i d = roundHalfEvenDiv100<Sse2>(sums);
        const __m128i cyanTwice = _mm_slli_epi32(_mm_and_si128(d, lowByte), 8);
        _mm_storeu_si128(p, _mm_or_si128(_mm_or_si128(d, cyanTwice), _mm_and_si128(x, alphaByte)));
    }
    if (done < pixels) scalarRowConverter(tables.method, 4)(row + done * 4, pixels - done, tables);
}

}  // namespace

RowConverter sse2RowConverter(Method method, int bytesPerPixel) {
    return rowConverterFor(method, bytesPerPixel);
}

}  // namespace velmiro::x86
