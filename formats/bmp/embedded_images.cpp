// SPDX-License-Identifier: MIT
// JPEG and PNG files carried whole as a BMP file's pixel data, decoded by the JPEG and PNG
// readers. Their own size must be the one the BMP headers give.
#include <memory>

#include "formats/bmp/bmp_config.h"
#include "formats/bmp/pixel_data.h"
#include "formats/jpeg/jpeg_rows.h"
#include "formats/png/png_rows.h"
#include "formats/raster/row_layouts.h"

namespace velmiro::bmp {
namespace {

// The picture the rows make: 24 bits, or 32 with opacity where the file has any.
Picture readWhole(const BmpConfig& config, RowSource& source) {
    const PictureFormat& from = source.format();
    if (from.width != config.width || from.height != config.height) failInvalid();
    const bool alpha = from.hasAlpha || !from.paletteAlpha.empty();
    Picture picture(config.width, config.height, alpha ? 32 : 24, {},
                    alpha ? kAlphaMasks32 : ChannelMasks{});
    picture.setResolution(config.resolution);
    PictureFormat to;
    to.width = config.width;
    to.height = config.height;
    to.bitsPerPixel = picture.bitsPerPixel();
    to.hasAlpha = alpha;
    to.masks = picture.masks();
    std::vector<std::uint8_t> row(from.bytesPerRow());
    for (int y = 0; y < config.height; ++y) {
        source.readRows(row.data(), 1);
        changeLayout(from, row.data(), to, picture.row(y), 1);
    }
    return picture;
}

}  // namespace

Picture decodeEmbeddedJpeg(const BmpConfig& config, PixelData& pixelData) {
    // Read to its end-of-image marker first: a file cut short is refused before any decoding.
    const auto data = pixelData.peek(embeddedJpegLength(pixelData));
    return readWhole(config, *openJpegRows(data));
}

Picture decodeEmbeddedPng(const BmpConfig& config, PixelData& pixelData) {
    // Read to the end of its IEND chunk first: a file cut short is refused.
    const auto data = pixelData.peek(embeddedPngLength(pixelData));
    return readWhole(config, *openPngRows(data));
}

}  // namespace velmiro::bmp
