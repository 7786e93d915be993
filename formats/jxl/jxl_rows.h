// SPDX-License-Identifier: MIT
#pragma once

// JPEG XL files as a row source and a row sink, by libjxl.

#include <memory>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro::jxl {

// libjxl's pool of threads, none where one thread is asked; given to a decoder or an encoder,
// it must outlive it.
using Runner = std::unique_ptr<void, void (*)(void*)>;
Runner runnerFor(unsigned threads);

}  // namespace velmiro::jxl

namespace velmiro {

// Reads the JPEG XL file `input` (held whole; each frame decoded whole, as libjxl gives it):
// its frames as whole canvases with their timing, turned as the file says (its EXIF
// orientation is then 1), colours in sRGB, more than 8 bits a sample in 16 bits; EXIF and
// XMP from its boxes. Decoded on as many threads.
std::unique_ptr<RowSource> openJxlRows(InputFile& input, ByteBuffer prefix, unsigned threads = 1);

// Writes the pictures as a JPEG XL file (an animation where they have timing): without loss
// with `lossless`, else at `quality` mapped to libjxl's distance as cjxl maps it (0: cjxl's
// default, distance 1); EXIF and XMP as boxes. Encoded on as many threads, into the same bytes
// whatever their number.
std::unique_ptr<RowSink> makeJxlSink(ByteSink& out, int quality, bool lossless,
                                     unsigned threads = 1);

}  // namespace velmiro
