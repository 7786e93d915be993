// SPDX-License-Identifier: MIT
// Pictures that carry an ICC profile, brought to sRGB by Little CMS.
#include <lcms2.h>

#include "formats/bmp/bmp_config.h"
#include "formats/colour/colour_transform.h"
#include "picture/depth_change.h"

namespace velmiro::bmp {
namespace {

// The rendering intent for the header's LCS_GM_* value; pictures by default.
cmsUInt32Number intentFor(std::uint32_t headerIntent) {
    switch (headerIntent) {
        case 1:  // business
            return INTENT_SATURATION;
        case 2:  // graphics
            return INTENT_RELATIVE_COLORIMETRIC;
        case 8:  // absolute colorimetric
            return INTENT_ABSOLUTE_COLORIMETRIC;
        default:  // images
            return INTENT_PERCEPTUAL;
    }
}

}  // namespace

void applyColourProfile(Picture& picture, std::span<const std::uint8_t> profile,
                        std::uint32_t headerIntent) {
    // Only an RGB profile describes the colours of a BMP file's pixels.
    auto transform = ColourTransform::toSrgb(profile, intentFor(headerIntent));
    if (!transform) failInvalid();
    if (picture.hasColourTable()) {
        std::vector<ColourValue> table = picture.colourTable();
        transform->applyToPalette(table);
        picture.setColourTable(std::move(table));
        return;
    }
    // Little CMS takes whole bytes: blue, green, red and, at 32 bits, a fourth kept. Pictures
    // already so stay as they are; others become 24-bit, or 32-bit where they have opacity.
    const ChannelMasks& masks = picture.masks();
    const bool byteChannels = picture.bitsPerPixel() == 32 && masks.hasByteChannels() &&
                              (masks.alpha == 0 || masks.alpha == 0xFF000000);
    const bool opacity = picture.bitsPerPixel() > 8 && picture.bitsPerPixel() != 24 && masks.alpha;
    picture = withDepth(picture, byteChannels || opacity ? 32 : 24);
    PictureFormat rows;
    rows.width = picture.width();
    rows.bitsPerPixel = picture.bitsPerPixel();
    transform->setFormat(rows);
    transform->apply(picture.row(0), picture.bytesPerRow(), std::size_t(picture.height()));
}

}  // namespace velmiro::bmp
