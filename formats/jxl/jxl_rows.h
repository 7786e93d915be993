// SPDX-License-Identifier: MIT
#pragma once

// JPEG XL files as a row source and a row sink, by libjxl.

#include <memory>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the JPEG XL file `input` (held whole; each frame decoded whole, as libjxl gives it):
// its frames as whole canvases with their timing, turned as the file says (its EXIF
// orientation is then 1), colours in sRGB, more than 8 bits a sample in 16 bits; EXIF and
// XMP from its boxes.
std::unique_ptr<RowSource> openJxlRows(InputFile& input, ByteBuffer prefix);

// Writes the pictures as a JPEG XL file (an animation where they have timing): without loss
// with `lossless`, else at `quality` mapped to libjxl's distance as cjxl maps it (0: cjxl's
// default, distance 1); EXIF and XMP as boxes.
std::unique_ptr<RowSink> makeJxlSink(ByteSink& out, int quality, bool lossless);

}  // namespace velmiro
