// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/budget.h"
#include "picture/colour.h"
#include "picture/pixel_format.h"

namespace velmiro {

struct Resolution {
    std::int32_t xPixelsPerMetre = 0;
    std::int32_t yPixelsPerMetre = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// The largest picture the program holds (1 GiB at 32 bits a pixel).
inline constexpr std::int64_t kMaxPixels = budget::kPicturePixels;

// What a picture is, without its pixels: what a file's headers say, and how its rows hold its
// pixels. Rows are padded to a multiple of 4 bytes.
//  1, 2, 4, 8 bits: palette indices, packed most significant first;
//  16 bits: a little-endian value with channel masks;
//  24 bits: blue, green, red;
//  32 bits: blue, green, red and a fourth byte (alpha where hasAlpha), or masked channels
//           where the masks aren't whole bytes;
//  48, 64 bits: the same as 24 and 32 in 16-bit samples in the machine's byte order.
struct PictureFormat {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;
    std::vector<ColourValue> palette;        // up to 8 bits
    std::vector<std::uint8_t> paletteAlpha;  // the first entries' opacities; the rest opaque
    ChannelMasks masks;                      // 16 and 32 bits; zeros mean the default masks
    bool hasAlpha = false;                   // 16, 32 and 64 bits: the pixels carry opacity
    Resolution resolution;

    bool isIndexed() const { return bitsPerPixel <= 8; }
    // Blue, green and red whole bytes (24 bits, or 32 with byte-channel masks).
    bool hasByteSamples() const;
    bool hasWideSamples() const { return bitsPerPixel == 48 || bitsPerPixel == 64; }
    int samplesPerPixel() const;  // 3 or 4, for byte and wide samples
    std::size_t bytesPerRow() const { return paddedBytesPerRow(width, bitsPerPixel); }
    std::size_t pixelBytes() const { return bytesPerRow() * static_cast<std::size_t>(height); }

    // The format as a Picture holds it: a palette no longer than the depth can index, the
    // default masks in place of none, nothing that the depth doesn't use, opacity where the
    // masks have an alpha channel. Throws
    // std::invalid_argument for a depth or size a Picture doesn't hold.
    PictureFormat normalized() const;
};

// `format` in 24 or 32 bits a pixel, each pixel the colour it shows; opacity, a palette's too,
// is kept at 32, with the masks that say so.
PictureFormat withDepth(const PictureFormat& format, int bitsPerPixel);

// `format` as samples of colour, the layout of a file that holds no palette or masks: 8 bits a
// sample, or 16 where `keepWide` and the picture has them; opacity where `keepAlpha` and the
// picture has any, a palette's too.
PictureFormat asColourSamples(const PictureFormat& format, bool keepWide, bool keepAlpha);

}  // namespace velmiro
