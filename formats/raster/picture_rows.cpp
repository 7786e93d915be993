// SPDX-License-Identifier: MIT
#include "formats/raster/picture_rows.h"

#include <cstring>
#include <stdexcept>

namespace velmiro {

PictureFormat rasterFormatOf(const Picture& picture) {
    PictureFormat format;
    format.width = picture.width();
    format.height = picture.height();
    format.bitsPerPixel = picture.bitsPerPixel();
    if (picture.hasColourTable()) format.palette = picture.colourTable();
    if (picture.bitsPerPixel() == 16 || picture.bitsPerPixel() == 32) {
        format.masks = picture.masks();
        format.hasAlpha = picture.masks().alpha != 0;
    }
    format.resolution = picture.resolution();
    return format;
}

PictureRows::PictureRows(Picture picture, Metadata metadata)
    : picture_(std::move(picture)),
      format_(rasterFormatOf(picture_)),
      metadata_(std::move(metadata)) {}

void PictureRows::readRows(std::uint8_t* first, std::size_t count) {
    if (count > static_cast<std::size_t>(picture_.height() - next_))
        throw std::logic_error("rows read past the last");
    const std::size_t stride = picture_.bytesPerRow();
    if (count > 0) std::memcpy(first, std::as_const(picture_).row(next_), count * stride);
    next_ += static_cast<int>(count);
}

}  // namespace velmiro
