// SPDX-License-Identifier: MIT
#include "picture/pixel_format.h"

#include <bit>

namespace velmiro {

std::uint32_t readChannel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    // top is the channel's largest raw value; taking it in 64 bits lets a 32-bit mask give 2³² − 1
    // without overflow.
    const std::uint64_t top = (std::uint64_t{1} << std::popcount(mask)) - 1;
    const std::uint64_t raw = (pixel & mask) >> std::countr_zero(mask);
    // round(raw × 255 / top); the quotient is never an exact half, as top is odd.
    return static_cast<std::uint32_t>((raw * 510 + top) / (2 * top));
}

// The inverse rounding: level 255 under a 5-bit mask gives (255 × 62 + 255) / 510 = 31, and level
// 128 gives (7936 + 255) / 510 = 16.
std::uint32_t writeChannel(std::uint32_t level, std::uint32_t mask) {
    if (mask == 0) return 0;
    const std::uint64_t top = (std::uint64_t{1} << std::popcount(mask)) - 1;
    const std::uint64_t raw = (level * top * 2 + 255) / 510;
    return static_cast<std::uint32_t>(raw << std::countr_zero(mask));
}

ColourValue decodeMasked(std::uint32_t pixel, const ChannelMasks& masks) {
    return colourValue(readChannel(pixel, masks.red), readChannel(pixel, masks.green),
                       readChannel(pixel, masks.blue));
}

std::uint32_t encodeMasked(std::uint32_t old, ColourValue colour, const ChannelMasks& masks) {
    // Bits outside the three colour masks, alpha and unused bits, come from the old pixel
    // unchanged.
    const std::uint32_t kept = old & ~(masks.red | masks.green | masks.blue);
    return kept | writeChannel(redOf(colour), masks.red) |
           writeChannel(greenOf(colour), masks.green) | writeChannel(blueOf(colour), masks.blue);
}

}  // namespace velmiro
