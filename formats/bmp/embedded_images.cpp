// SPDX-License-Identifier: MIT
// JPEG and PNG files carried whole as a BMP file's pixel data, decoded by libjpeg-turbo and
// libpng. Their own size must be the one the BMP headers give.
#include <png.h>
#include <turbojpeg.h>

#include <memory>

#include "formats/bmp/bmp_config.h"
#include "formats/bmp/pixel_data.h"

namespace velmiro::bmp {

Picture decodeEmbeddedJpeg(const BmpConfig& config, PixelData& pixelData) {
    // Read to its end-of-image marker first: a file cut short is refused before any decoding.
    const auto data = pixelData.peek(embeddedJpegLength(pixelData));
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    if (!decoder) throw std::bad_alloc();
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    // TurboJPEG takes a non-const buffer but only reads it.
    auto* bytes = const_cast<unsigned char*>(data.data());
    if (tjDecompressHeader3(decoder.get(), bytes, data.size(), &width, &height, &subsampling,
                            &colourSpace) != 0)
        failInvalid();
    if (width != config.width || height != config.height) failInvalid();
    Picture picture = config.emptyPicture();
    // Corrupt data ends the decoding at its first warning, instead of after a whole picture of
    // guesses; a progressive file of unreasonably many scans, which would take minutes, is
    // refused.
    if (tjDecompress2(decoder.get(), bytes, data.size(), picture.row(0), width,
                      static_cast<int>(picture.bytesPerRow()), height, TJPF_BGR,
                      TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
        failInvalid();
    return picture;
}

Picture decodeEmbeddedPng(const BmpConfig& config, PixelData& pixelData) {
    // Read to the end of its IEND chunk first: a file cut short is refused.
    const auto data = pixelData.peek(embeddedPngLength(pixelData));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) failInvalid();
    const std::unique_ptr<png_image, void (*)(png_imagep)> release(&image, png_image_free);
    if (image.width != unsigned(config.width) || image.height != unsigned(config.height))
        failInvalid();
    // A picture with transparency keeps it in 32 bits.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    Picture picture(
        config.width, config.height, alpha ? 32 : 24, {},
        alpha ? ChannelMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000} : ChannelMasks{});
    picture.setResolution(config.resolution);
    if (!png_image_finish_read(&image, nullptr, picture.row(0),
                               static_cast<png_int_32>(picture.bytesPerRow()), nullptr))
        failInvalid();
    return picture;
}

}  // namespace velmiro::bmp
