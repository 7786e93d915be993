// SPDX-License-Identifier: MIT
// Rows converted 16 pixels at a time with NEON: the channels deinterleaved on loading (vld3 and
// vld4), the cyan level formed in bytes, a byte scaled by the percentage looked up in the
// picture's 256-entry table (four 64-byte lookups), and the blend of red with the cyan level
// computed in 16-bit lanes with the division by 100 rounded to even exactly, as the scalar rule
// does.
#include "convert/arm/neon.h"

#include <arm_neon.h>

#include <type_traits>

#include "convert/scalar_rows.h"

namespace velmiro::arm {
namespace {

constexpr std::size_t kBlock = 16;

// floor(n / 100) = (n × 41944) >> 22 for every n below 43690.
inline uint16x8_t floorDiv100(uint16x8_t n) {
    const uint16x4_t factor = vdup_n_u16(41944);
    const uint32x4_t low = vmull_u16(vget_low_u16(n), factor);
    const uint32x4_t high = vmull_u16(vget_high_u16(n), factor);
    return vcombine_u16(vmovn_u32(vshrq_n_u32(low, 22)), vmovn_u32(vshrq_n_u32(high, 22)));
}

// round(n / 100), an exact half to even, for n in 0..25500: floor((n + 49 + (q & 1)) / 100)
// with q = floor(n / 100) rounds a half up exactly when q is odd.
inline uint16x8_t roundHalfEvenDiv100(uint16x8_t n) {
    const uint16x8_t q = floorDiv100(n);
    return floorDiv100(vaddq_u16(vaddq_u16(n, vdupq_n_u16(49)), vandq_u16(q, vdupq_n_u16(1))));
}

// round((g + b) / 2), an exact half to even: the rounded-up average, less one where the sum is
// odd and the rounded-up average is odd.
inline uint8x16_t averageHalfEven(uint8x16_t g, uint8x16_t b) {
    const uint8x16_t up = vrhaddq_u8(g, b);
    return vsubq_u8(up, vandq_u8(vandq_u8(veorq_u8(g, b), up), vdupq_n_u8(1)));
}

template <Method M>
inline uint8x16_t cyanOf(uint8x16_t g, uint8x16_t b) {
    if constexpr (M == Method::Average || M == Method::TwoColourAverage)
        return averageHalfEven(g, b);
    else if constexpr (M == Method::Maximum)
        return vmaxq_u8(g, b);
    else if constexpr (M == Method::Minimum)
        return vminq_u8(g, b);
    else
        return g;
}

// The table of round(x × t / 100) for every byte x, in the registers' 64-byte pieces.
struct ScaledTable {
    explicit ScaledTable(const ConversionTables& tables)
        : part{vld1q_u8_x4(tables.scaled.data()), vld1q_u8_x4(tables.scaled.data() + 64),
               vld1q_u8_x4(tables.scaled.data() + 128), vld1q_u8_x4(tables.scaled.data() + 192)} {}

    // Each lane's entry: an index beyond a piece's 64 bytes leaves the lane as it was.
    uint8x16_t operator()(uint8x16_t index) const {
        uint8x16_t value = vqtbl4q_u8(part[0], index);
        value = vqtbx4q_u8(value, part[1], vsubq_u8(index, vdupq_n_u8(64)));
        value = vqtbx4q_u8(value, part[2], vsubq_u8(index, vdupq_n_u8(128)));
        return vqtbx4q_u8(value, part[3], vsubq_u8(index, vdupq_n_u8(192)));
    }

    uint8x16x4_t part[4];
};

// Each half of the 16 lanes widened, worked on and narrowed again.
template <typename Work>
inline uint8x16_t inHalves(uint8x16_t a, uint8x16_t b, Work work) {
    const uint16x8_t low = work(vmovl_u8(vget_low_u8(a)), vmovl_u8(vget_low_u8(b)));
    const uint16x8_t high = work(vmovl_u8(vget_high_u8(a)), vmovl_u8(vget_high_u8(b)));
    return vcombine_u8(vmovn_u16(low), vmovn_u16(high));
}

// Blue, green and red of 16 pixels converted in place.
template <Method M>
inline void convertChannels(uint8x16_t& blue, uint8x16_t& green, uint8x16_t& red, std::uint16_t t,
                            const ScaledTable& scaled) {
    const uint8x16_t cyan = cyanOf<M>(green, blue);
    if constexpr (blendsRed(M))
        red = inHalves(cyan, red, [t](uint16x8_t c, uint16x8_t r) {
            return roundHalfEvenDiv100(
                vmlaq_n_u16(vmulq_n_u16(c, t), r, static_cast<std::uint16_t>(100 - t)));
        });
    else
        red = scaled(red);
    blue = green = scaled(cyan);
}

// Loading and storing 16 pixels deinterleaved: 3 channels, or 4 with a fourth byte that goes
// back as it was.
inline uint8x16x3_t load(const std::uint8_t* p, std::integral_constant<int, 3>) {
    return vld3q_u8(p);
}
inline uint8x16x4_t load(const std::uint8_t* p, std::integral_constant<int, 4>) {
    return vld4q_u8(p);
}
inline void store(std::uint8_t* p, const uint8x16x3_t& pixels) {
    vst3q_u8(p, pixels);
}
inline void store(std::uint8_t* p, const uint8x16x4_t& pixels) {
    vst4q_u8(p, pixels);
}

template <Method M, int BytesPerPixel>
void convertRow(std::uint8_t* row, std::size_t pixels, const ConversionTables& tables) {
    const auto t = static_cast<std::uint16_t>(tables.t);
    const ScaledTable scaled(tables);
    std::size_t done = 0;
    for (; done + kBlock <= pixels; done += kBlock) {
        std::uint8_t* at = row + done * BytesPerPixel;
        auto p = load(at, std::integral_constant<int, BytesPerPixel>{});
        convertChannels<M>(p.val[0], p.val[1], p.val[2], t, scaled);
        store(at, p);
    }
    if (done < pixels)
        scalarRowConverter(M, BytesPerPixel)(row + done * BytesPerPixel, pixels - done, tables);
}

}  // namespace

RowConverter neonRowConverter(Method method, int bytesPerPixel) {
    return forMethod(method, [bytesPerPixel](auto m) -> RowConverter {
        constexpr Method M = decltype(m)::value;
        return bytesPerPixel == 3 ? &convertRow<M, 3> : &convertRow<M, 4>;
    });
}

}  // namespace velmiro::arm
