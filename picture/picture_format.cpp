// SPDX-License-Identifier: MIT
#include "picture/picture_format.h"

#include <algorithm>
#include <stdexcept>

#include "picture/picture.h"

namespace velmiro {

// Masks of zero count as byte samples, since normalized gives a 32-bit format the default byte
// masks in their place.
bool PictureFormat::hasByteSamples() const {
    if (bitsPerPixel == 24) return true;
    return bitsPerPixel == 32 && (masks == ChannelMasks{} || masks.hasByteChannels());
}

// Only 32 and 64 bits carry a fourth sample; 24, 48 and any other depth answer 3.
int PictureFormat::samplesPerPixel() const {
    return bitsPerPixel == 32 || bitsPerPixel == 64 ? 4 : 3;
}

PictureFormat PictureFormat::normalized() const {
    if (!Picture::isSupportedDepth(bitsPerPixel))
        throw std::invalid_argument("unsupported pixel depth");
    // The product is taken in 64 bits so that two large sides can't overflow before the
    // comparison.
    if (width < 0 || height < 0 || std::int64_t{width} * height > kMaxPixels)
        throw std::invalid_argument("unsupported picture size");
    PictureFormat format = *this;
    if (bitsPerPixel <= 8)
        format.palette.resize(
            std::min<std::size_t>(palette.size(), std::size_t{1} << bitsPerPixel));
    else
        format.palette.clear();
    // A 16-bit format with zero masks gets the default masks, with no alpha, so it has no opacity;
    // a 32-bit one given an alpha mask keeps its opacity.
    const bool masked = bitsPerPixel == 16 || bitsPerPixel == 32;
    if (masked)
        format.masks = masks == ChannelMasks{} ? Picture::defaultMasks(bitsPerPixel) : masks;
    else
        format.masks = {};
    // A picture's opacity is its alpha mask.
    format.hasAlpha = masked && format.masks.alpha != 0;
    return format;
}

PictureFormat withDepth(const PictureFormat& format, int bitsPerPixel) {
    PictureFormat result = format;
    // Opacity from palette entries counts too, so a palette picture with transparent entries gets
    // alpha at 32 bits.
    const bool alpha = format.hasAlpha || !format.paletteAlpha.empty();
    result.palette.clear();
    result.paletteAlpha.clear();
    result.bitsPerPixel = bitsPerPixel;
    result.hasAlpha = bitsPerPixel == 32 && alpha;
    // Any depth but 32 gets no masks, so 24 bits never carries opacity.
    result.masks = bitsPerPixel == 32 ? (alpha ? kAlphaMasks32 : kDefaultMasks32) : ChannelMasks{};
    return result;
}

PictureFormat asColourSamples(const PictureFormat& format, bool keepWide, bool keepAlpha) {
    const bool alpha = keepAlpha && (format.hasAlpha || !format.paletteAlpha.empty());
    PictureFormat result = withDepth(format, alpha ? 32 : 24);
    // Only a source that already has 16-bit samples is widened; otherwise the 8-bit layout from
    // withDepth stands.
    if (keepWide && format.hasWideSamples()) {
        result.bitsPerPixel = alpha ? 64 : 48;
        result.masks = {};
    }
    return result;
}

}  // namespace velmiro
