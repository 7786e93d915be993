// SPDX-License-Identifier: MIT
// The 512-bit row converters, for processors with AVX-512 BW and VBMI. Byte permutes do the
// work the narrower paths spend arithmetic on:
// - 24 bits: 64 pixels a step. Permutes gather their blue, green and red into one vector each,
//   and scatter the results back into place.
// - 32 bits: 16 pixels a step, converted in place within each pixel.
// - Scaling a byte by t/100 is a lookup in the 256-entry table, four instructions for 64
//   bytes. Only red blended with cyan needs 16-bit arithmetic.
// The last pixels of a row go through the same step with masked loads and stores. Only those:
// masked stores to memory are several times slower on some processors (AMD Zen 4).

#include <immintrin.h>

#include <array>

#define VELMIRO_KERNEL_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#include "convert/x86/kernel_common.h"

namespace velmiro::x86 {
namespace {

struct Avx512 {
    using V = __m512i;
    VELMIRO_KERNEL_TARGET static V set8(int value) {
        return _mm512_set1_epi8(static_cast<char>(value));
    }
    VELMIRO_KERNEL_TARGET static V set16(int value) {
        return _mm512_set1_epi16(static_cast<short>(value));
    }
    VELMIRO_KERNEL_TARGET static V add16(V a, V b) { return _mm512_add_epi16(a, b); }
    VELMIRO_KERNEL_TARGET static V sub8(V a, V b) { return _mm512_sub_epi8(a, b); }
    VELMIRO_KERNEL_TARGET static V and_(V a, V b) { return _mm512_and_si512(a, b); }
    VELMIRO_KERNEL_TARGET static V andOfXor(V a, V b, V c) {
        return _mm512_ternarylogic_epi32(a, b, c, 0x28);  // (a ^ b) & c
    }
    VELMIRO_KERNEL_TARGET static V avg8(V a, V b) { return _mm512_avg_epu8(a, b); }
    VELMIRO_KERNEL_TARGET static V mulhi16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    VELMIRO_KERNEL_TARGET static V mullo16(V a, V b) { return _mm512_mullo_epi16(a, b); }
    VELMIRO_KERNEL_TARGET static V srli16(V a, int bits) { return _mm512_srli_epi16(a, bits); }
};

using ByteIndex = std::array<std::uint8_t, 64>;

VELMIRO_KERNEL_TARGET inline __m512i load(const ByteIndex& index) {
    return _mm512_loadu_si512(index.data());
}

VELMIRO_KERNEL_TARGET inline __m512i set16(int value) {
    return _mm512_set1_epi16(static_cast<short>(value));
}

// The first `count` lanes of a 64-lane mask.
constexpr __mmask64 firstLanes(std::size_t count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// A lane mask with the lanes of `bits` (bit j for byte j of each pixel) set in every pixel.
constexpr __mmask64 pixelBytes(unsigned bits) {
    __mmask64 mask = 0;
    for (int lane = 0; lane < 64; ++lane)
        if ((bits >> (lane % 4)) & 1) mask |= __mmask64{1} << lane;
    return mask;
}

// The 256-entry byte table as four vectors, so that lookUp can index all of it.
struct ByteTable {
    __m512i part[4];
};

VELMIRO_KERNEL_TARGET inline ByteTable loadTable(const std::array<std::uint8_t, 256>& table) {
    ByteTable t;
    for (int i = 0; i < 4; ++i) t.part[i] = _mm512_loadu_si512(table.data() + 64 * i);
    return t;
}

// table[x] for each byte x: the low seven bits pick within a half, the top bit the half.
VELMIRO_KERNEL_TARGET inline __m512i lookUp(const ByteTable& table, __m512i x) {
    const __m512i low = _mm512_permutex2var_epi8(table.part[0], x, table.part[1]);
    const __m512i high = _mm512_permutex2var_epi8(table.part[2], x, table.part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// The cyan level in each byte from green and blue bytes at the same lanes.
template <Method M>
VELMIRO_KERNEL_TARGET inline __m512i cyanLevel(__m512i g, __m512i b) {
    if constexpr (M == Method::Average || M == Method::TwoColourAverage)
        return averageHalfEven8<Avx512>(g, b);
    else if constexpr (M == Method::Maximum)
        return _mm512_max_epu8(g, b);
    else if constexpr (M == Method::Minimum)
        return _mm512_min_epu8(g, b);
    else
        return g;
}

// round((t × c + (100 − t) × r) / 100) for byte vectors. Unpacking and packing pair up within
// 128-bit lanes the same way, so the bytes come back in their order.
VELMIRO_KERNEL_TARGET inline __m512i blendBytes(__m512i c, __m512i r, __m512i t, __m512i rest) {
    const __m512i zero = _mm512_setzero_si512();
    return _mm512_packus_epi16(
        blend16<Avx512>(_mm512_unpacklo_epi8(c, zero), _mm512_unpacklo_epi8(r, zero), t, rest),
        blend16<Avx512>(_mm512_unpackhi_epi8(c, zero), _mm512_unpackhi_epi8(r, zero), t, rest));
}

// 24 bits: a step of 64 pixels spans three vectors of 64 bytes.
constexpr int kPixels24 = 64;

// Gathering channel `channel` of 64 pixels: byte i comes from stream byte 3i + channel, taken
// from the first two vectors where below 128 and from the third elsewhere.
struct ChannelGather {
    ByteIndex fromFirstTwo{};
    ByteIndex fromThird{};
    __mmask64 inThird = 0;
};

constexpr ChannelGather channelGather(int channel) {
    ChannelGather gather;
    for (int i = 0; i < 64; ++i) {
        const int source = 3 * i + channel;
        gather.fromFirstTwo[i] = static_cast<std::uint8_t>(source & 127);
        gather.fromThird[i] = static_cast<std::uint8_t>(source & 63);
        if (source >= 128) gather.inThird |= __mmask64{1} << i;
    }
    return gather;
}

// Output vector `part`: red bytes from the red results (index bit 6), the others from cyan.
constexpr ByteIndex scatterIndex(int part) {
    ByteIndex index{};
    for (int offset = 0; offset < 64; ++offset) {
        const int target = 64 * part + offset;
        index[offset] = static_cast<std::uint8_t>(target / 3 | (target % 3 == 2 ? 64 : 0));
    }
    return index;
}

VELMIRO_KERNEL_TARGET inline __m512i gatherChannel(const __m512i (&in)[3], const ChannelGather& g) {
    const __m512i fromFirstTwo = _mm512_permutex2var_epi8(in[0], load(g.fromFirstTwo), in[1]);
    return _mm512_mask_permutexvar_epi8(fromFirstTwo, g.inThird, load(g.fromThird), in[2]);
}

// Converts the 64 pixels held in v[0..2] in place.
template <Method M>
VELMIRO_KERNEL_TARGET inline void convertStep24(__m512i (&v)[3], const ByteTable& scaled, __m512i t,
                                                __m512i rest) {
    static constexpr ChannelGather kBlue = channelGather(0);
    static constexpr ChannelGather kGreen = channelGather(1);
    static constexpr ChannelGather kRed = channelGather(2);
    static constexpr ByteIndex kScatter[3] = {scatterIndex(0), scatterIndex(1), scatterIndex(2)};

    const __m512i green = gatherChannel(v, kGreen);
    const __m512i red = gatherChannel(v, kRed);
    __m512i cyan = green;
    if constexpr (usesBlue(M)) cyan = cyanLevel<M>(green, gatherChannel(v, kBlue));

    const __m512i cyanSide = lookUp(scaled, cyan);
    __m512i redSide;
    if constexpr (blendsRed(M))
        redSide = blendBytes(cyan, red, t, rest);
    else
        redSide = lookUp(scaled, red);

    for (int part = 0; part < 3; ++part)
        v[part] = _mm512_permutex2var_epi8(cyanSide, load(kScatter[part]), redSide);
}

template <Method M>
VELMIRO_KERNEL_TARGET void convertRow24(std::uint8_t* row, std::size_t pixels,
                                        const ConversionTables& tables) {
    const ByteTable scaled = loadTable(tables.scaled);
    const __m512i t = set16(tables.t);
    const __m512i rest = set16(100 - tables.t);

    std::size_t done = 0;
    __m512i v[3];
    for (; done + kPixels24 <= pixels; done += kPixels24) {
        std::uint8_t* p = row + done * 3;
        for (int part = 0; part < 3; ++part) v[part] = _mm512_loadu_si512(p + 64 * part);
        convertStep24<M>(v, scaled, t, rest);
        for (int part = 0; part < 3; ++part) _mm512_storeu_si512(p + 64 * part, v[part]);
    }
    if (done == pixels) return;

    // The last pixels, through masks that keep the bytes past the row untouched.
    std::uint8_t* p = row + done * 3;
    const std::size_t bytes = (pixels - done) * 3;
    const __mmask64 mask[3] = {firstLanes(bytes), firstLanes(bytes > 64 ? bytes - 64 : 0),
                               firstLanes(bytes > 128 ? bytes - 128 : 0)};
    for (int part = 0; part < 3; ++part)
        v[part] = _mm512_maskz_loadu_epi8(mask[part], p + 64 * part);
    convertStep24<M>(v, scaled, t, rest);
    for (int part = 0; part < 3; ++part)
        _mm512_mask_storeu_epi8(p + 64 * part, mask[part], v[part]);
}

// 32 bits: sixteen pixels a step, each pixel's bytes blue, green, red, alpha in its own lane.
constexpr int kPixels32 = 16;

// A byte shuffle that, in every pixel, puts byte 0 (the cyan level) into bytes 0 and 1 and keeps
// bytes 2 and 3.
constexpr ByteIndex cyanCyanRedIndex() {
    constexpr int kFromByte[4] = {0, 0, 2, 3};
    ByteIndex index{};
    for (int lane = 0; lane < 64; ++lane)
        index[lane] = static_cast<std::uint8_t>(lane % 16 / 4 * 4 + kFromByte[lane % 4]);
    return index;
}

// The conversion of sixteen 32-bit pixels, alpha kept.
template <Method M>
class Step32 {
  public:
    VELMIRO_KERNEL_TARGET explicit Step32(const ConversionTables& tables)
        : scaled_(loadTable(tables.scaled)),
          spread_(load(kSpread)),
          weights_(_mm512_set1_epi32(tables.t | (100 - tables.t) << 16)) {}

    VELMIRO_KERNEL_TARGET __m512i operator()(__m512i x) const {
        // The cyan level in byte 0 of each pixel; green moved down a byte to meet blue.
        const __m512i cyan = cyanLevel<M>(_mm512_bsrli_epi128(x, 1), x);
        if constexpr (blendsRed(M)) {
            // Lanes: cyan level × t, and red × (100 − t) plus the cyan level × t.
            const __m512i cyanRed =
                _mm512_maskz_mov_epi8(kEvenBytes, _mm512_mask_blend_epi8(kFirstByte, x, cyan));
            const __m512i products = _mm512_mullo_epi16(cyanRed, weights_);
            const __m512i sums = _mm512_mask_add_epi16(products, kRedLanes, products,
                                                       _mm512_bslli_epi128(products, 2));
            return _mm512_mask_shuffle_epi8(x, kColour, roundHalfEvenDiv100<Avx512>(sums), spread_);
        } else {
            // Blue and green become the cyan level, red stays, then every byte is scaled.
            const __m512i cyanRed = _mm512_mask_shuffle_epi8(x, kBlueGreen, cyan, spread_);
            return _mm512_mask_blend_epi8(kColour, x, lookUp(scaled_, cyanRed));
        }
    }

  private:
    static constexpr __mmask64 kFirstByte = pixelBytes(0b0001);
    static constexpr __mmask64 kBlueGreen = pixelBytes(0b0011);
    static constexpr __mmask64 kColour = pixelBytes(0b0111);
    static constexpr __mmask64 kEvenBytes = pixelBytes(0b0101);
    static constexpr __mmask32 kRedLanes = 0xAAAAAAAA;  // the second 16-bit lane of each pixel
    static constexpr ByteIndex kSpread = cyanCyanRedIndex();

    ByteTable scaled_;
    __m512i spread_;
    __m512i weights_;  // per pixel two 16-bit lanes: t for the cyan level, 100 − t for red
};

template <Method M>
VELMIRO_KERNEL_TARGET void convertRow32(std::uint8_t* row, std::size_t pixels,
                                        const ConversionTables& tables) {
    const Step32<M> convert(tables);
    std::size_t done = 0;
    for (; done + kPixels32 <= pixels; done += kPixels32) {
        std::uint8_t* p = row + done * 4;
        _mm512_storeu_si512(p, convert(_mm512_loadu_si512(p)));
    }
    if (done == pixels) return;
    // The last pixels, through a mask that keeps the bytes past the row untouched.
    const auto mask = static_cast<__mmask16>((1u << (pixels - done)) - 1);
    std::uint8_t* p = row + done * 4;
    _mm512_mask_storeu_epi32(p, mask, convert(_mm512_maskz_loadu_epi32(mask, p)));
}

}  // namespace

RowConverter avx512RowConverter(Method method, int bytesPerPixel) {
    return rowConverterFor(method, bytesPerPixel);
}

}  // namespace velmiro::x86
