// SPDX-License-Identifier: MIT
#include "formats/raster/picture_rows.h"

#include <cstring>
#include <stdexcept>

namespace velmiro {

PictureRows::PictureRows(Picture picture, Metadata metadata)
    : picture_(std::move(picture)), format_(picture_.format()), metadata_(std::move(metadata)) {}

void PictureRows::readRows(std::uint8_t* first, std::size_t count) {
    // next_ grows only up to the height, so the difference is never negative. Asking for more rows
    // than are left throws.
    if (count > static_cast<std::size_t>(picture_.height() - next_))
        throw std::logic_error("rows read past the last");
    const std::size_t stride = picture_.bytesPerRow();
    // A count of zero copies nothing, so row(next_) is never asked for once every row has been
    // read.
    if (count > 0) std::memcpy(first, std::as_const(picture_).row(next_), count * stride);
    next_ += static_cast<int>(count);
}

}  // namespace velmiro
