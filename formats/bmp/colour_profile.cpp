// SPDX-License-Identifier: MIT
// Pictures that carry an ICC profile, brought to sRGB by Little CMS.
#include <lcms2.h>

#include <memory>

#include "formats/bmp/bmp_config.h"

namespace velmiro::bmp {
namespace {

using Profile = std::unique_ptr<void, cmsBool (*)(cmsHPROFILE)>;
using Transform = std::unique_ptr<void, void (*)(cmsHTRANSFORM)>;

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
    const Profile source(cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())),
                         cmsCloseProfile);
    // Only an RGB profile describes the colours of a BMP file's pixels.
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) failInvalid();
    const Profile srgb(cmsCreate_sRGBProfile(), cmsCloseProfile);
    if (!srgb) throw std::bad_alloc();
    const bool palette = picture.hasColourTable();
    if (!palette) picture = withByteChannels(picture);
    const bool fourBytes = !palette && picture.bitsPerPixel() == 32;
    const cmsUInt32Number format = fourBytes ? TYPE_BGRA_8 : TYPE_BGR_8;
    const Transform transform(cmsCreateTransform(source.get(), format, srgb.get(), format,
                                                 intentFor(headerIntent), cmsFLAGS_COPY_ALPHA),
                              cmsDeleteTransform);
    if (!transform) failInvalid();
    if (palette) {
        std::vector<ColourValue> table = picture.colourTable();
        std::vector<std::uint8_t> bgr;
        for (ColourValue c : table)
            bgr.insert(bgr.end(),
                       {std::uint8_t(blueOf(c)), std::uint8_t(greenOf(c)), std::uint8_t(redOf(c))});
        cmsDoTransform(transform.get(), bgr.data(), bgr.data(), cmsUInt32Number(table.size()));
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = colourValue(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
        picture.setColourTable(std::move(table));
        return;
    }
    for (int y = 0; y < picture.height(); ++y)
        cmsDoTransform(transform.get(), picture.row(y), picture.row(y),
                       cmsUInt32Number(picture.width()));
}

}  // namespace velmiro::bmp
