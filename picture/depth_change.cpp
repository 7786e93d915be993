// SPDX-License-Identifier: MIT
#include "picture/depth_change.h"

#include <stdexcept>

#include "base/little_endian.h"

namespace velmiro {
// Pictures at 16 bits or under come out wider; 24 and 32 bits come out unchanged unless the 32-bit
// masks differ from those withDepth picks.
Picture withDepth(const Picture& picture, int bitsPerPixel) {
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        throw std::invalid_argument("a depth of 24 or 32 bits");
    const PictureFormat format = withDepth(picture.format(), bitsPerPixel);
    const bool alpha = format.hasAlpha;
    if (picture.bitsPerPixel() == bitsPerPixel &&
        (bitsPerPixel == 24 || picture.masks() == format.masks))
        return picture;
    Picture result(format);
    const int sourceBytes = picture.bitsPerPixel() / 8;
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = result.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            // pixel decodes through the table or masks, so every source depth gives plain red,
            // green and blue; alpha is no part of a ColourValue and is read from the raw bytes
            // below.
            const ColourValue c = picture.pixel(x, y);
            std::uint8_t* p = out + x * (bitsPerPixel / 8);
            p[0] = static_cast<std::uint8_t>(blueOf(c));
            p[1] = static_cast<std::uint8_t>(greenOf(c));
            p[2] = static_cast<std::uint8_t>(redOf(c));
            // readChannel scales the alpha to 0..255: a 1-bit alpha of 1 becomes 255. Without
            // alpha the fourth byte keeps the 0 the new picture starts with.
            if (alpha)
                p[3] = static_cast<std::uint8_t>(readChannel(
                    loadLittleEndian(in + x * sourceBytes, sourceBytes), picture.masks().alpha));
        }
    }
    return result;
}

}  // namespace velmiro
