// SPDX-License-Identifier: MIT
#pragma once

// Converting rows whose channels aren't whole bytes: 16-bit samples, and masked pixels.

#include <cstddef>
#include <cstdint>

#include "convert/method.h"
#include "picture/pixel_format.h"

namespace velmiro {

// The colour (R, G, B) with 16-bit channels becomes, by the same rule as 8-bit colours.
struct WideColour {
    std::int32_t red, green, blue;
};
constexpr WideColour convertWideColour(WideColour c, Method method, std::int32_t t) {
    const std::int32_t C2 = cyanLevel(method, c.green, c.blue);
    const std::int32_t R2 = blendsRed(method) ? roundHalfEvenDiv100(t * C2 + (100 - t) * c.red)
                                              : roundHalfEvenDiv100(c.red * t);
    const std::int32_t G2 = roundHalfEvenDiv100(C2 * t);
    return {R2, G2, G2};
}

// Converts `rows` rows of `width` pixels of 16-bit samples blue, green, red and, with
// `samplesPerPixel` 4, a fourth kept; rows are `stride` bytes apart.
void convertWideRows(std::uint8_t* first, std::size_t stride, std::size_t width, std::size_t rows,
                     int samplesPerPixel, Method method, int t);

// Converts rows of little-endian 16- or 32-bit pixels with the channel masks, as the pixel
// access decodes and stores them; bits outside the colour masks are kept.
void convertMaskedRows(std::uint8_t* first, std::size_t stride, std::size_t width, std::size_t rows,
                       int bitsPerPixel, const ChannelMasks& masks, Method method, int t);

}  // namespace velmiro
