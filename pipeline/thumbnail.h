// SPDX-License-Identifier: MIT
#pragma once

// The small picture an EXIF block holds, which file browsers show in place of the picture.

#include "formats/raster/raster.h"
#include "pipeline/streamed_conversion.h"

namespace velmiro {

// `metadata` with its EXIF thumbnail converted as the picture is, at the thumbnail's size, so
// that a browser shows the converted picture. A thumbnail that can't be read is left as it is,
// and so are one that claims more than 1024 pixels a side and one whose conversion would make
// the EXIF block too large for a JPEG segment.
Metadata withConvertedThumbnail(const Metadata& metadata, const ConversionSettings& settings);

}  // namespace velmiro
