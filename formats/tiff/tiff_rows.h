// SPDX-License-Identifier: MIT
#pragma once

// TIFF files, of one page or many, as a row source and a row sink, by libtiff.

#include <memory>
#include <span>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the TIFF file `input`, page after page, a band of strips or tiles at a time (a regular
// file in place, anything else read into memory first). 16-bit RGB and grey pages keep their
// 16 bits; every other kind is read as libtiff's RGBA interface gives it, in 8 bits.
std::unique_ptr<RowSource> openTiffRows(InputFile& input, ByteBuffer prefix);

// Writes a TIFF file of as many pages as pictures, deflate-compressed, the first with EXIF's
// camera tags and EXIF and GPS directories. libtiff goes back in the file it makes: it writes
// straight into `out`'s fresh file where it has one, else into a temporary file then copied.
// The strips are deflated on as many threads.
std::unique_ptr<RowSink> makeTiffSink(ByteSink& out, unsigned threads = 1);

}  // namespace velmiro
