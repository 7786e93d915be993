// SPDX-License-Identifier: MIT
// JPEG and PNG files carried whole as a BMP file's pixel data, decoded by libjpeg-turbo and
// libpng. Their own size must be the one the BMP headers give.
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "bmp/bmp_config.h"

namespace velmiro::bmp {

namespace {

// A JPEG file that fails without its end-of-image marker was cut short.
[[noreturn]] void failJpeg(std::span<const std::uint8_t> data) {
    constexpr std::uint8_t kEndOfImage[] = {0xFF, 0xD9};
    const bool startsAsJpeg = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (startsAsJpeg && std::search(data.begin(), data.end(), std::begin(kEndOfImage),
                                    std::end(kEndOfImage)) == data.end())
        failRead();
    failInvalid();
}

}  // namespace

Picture decodeEmbeddedJpeg(const BmpConfig& config, std::span<const std::uint8_t> data) {
    if (data.empty()) failRead();
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    if (!decoder) throw std::bad_alloc();
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    // TurboJPEG takes a non-const buffer but only reads it.
    auto* bytes = const_cast<unsigned char*>(data.data());
    if (tjDecompressHeader3(decoder.get(), bytes, data.size(), &width, &height, &subsampling,
                            &colourSpace) != 0)
        failJpeg(data);
    if (width != config.width || height != config.height) failInvalid();
    Picture picture = config.emptyPicture();
    // libjpeg-turbo fills what a short file lacks and only warns: a failure here too. A
    // progressive file of unreasonably many scans, which would take minutes, is refused.
    if (tjDecompress2(decoder.get(), bytes, data.size(), picture.row(0), width,
                      static_cast<int>(picture.bytesPerRow()), height, TJPF_BGR,
                      TJFLAG_LIMITSCANS) != 0)
        failJpeg(data);
    return picture;
}

Picture decodeEmbeddedPng(const BmpConfig& config, std::span<const std::uint8_t> data) {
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
