// SPDX-License-Identifier: MIT
// Pictures that carry an ICC profile, brought to sRGB by Little CMS.
#include <lcms2.h>

#include "formats/bmp/bmp_config.h"
#include "formats/colour/colour_transform.h"

namespace velmiro::bmp {
namespace {

constexpr ChannelMasks kAlphaMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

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

// A picture whose pixels are whole bytes: blue, green, red and, at 32 bits, a fourth kept.
Picture withByteChannels(const Picture& picture) {
    const bool byteChannels = picture.bitsPerPixel() == 24 ||
                              (picture.bitsPerPixel() == 32 && picture.masks().hasByteChannels() &&
                               (picture.masks().alpha == 0 || picture.masks().alpha == 0xFF000000));
    if (byteChannels) return picture;
    const bool alpha = picture.masks().alpha != 0;
    Picture result(picture.width(), picture.height(), alpha ? 32 : 24, {},
                   alpha ? kAlphaMasks : ChannelMasks{});
    result.setResolution(picture.resolution());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            result.setPixel(x, y, picture.pixel(x, y));
            if (alpha) {
                const std::uint32_t raw = loadLittleEndian(
                    picture.row(y) + x * picture.bitsPerPixel() / 8, picture.bitsPerPixel() / 8);
                result.row(y)[4 * x + 3] =
                    static_cast<std::uint8_t>(readChannel(raw, picture.masks().alpha));
            }
        }
    return result;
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
    picture = withByteChannels(picture);
    RasterFormat rows;
    rows.width = picture.width();
    rows.bitsPerPixel = picture.bitsPerPixel();
    transform->setFormat(rows);
    transform->apply(picture.row(0), picture.bytesPerRow(), std::size_t(picture.height()));
}

}  // namespace velmiro::bmp
