// SPDX-License-Identifier: MIT
#pragma once

// BMP files as a row source and a row sink.

#include <memory>
#include <span>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the BMP file `input`, whose first bytes are in `prefix`. A regular file that holds all
// its rows uncompressed is read as the rows are asked for, in the file's order; any other is
// read whole first.
std::unique_ptr<RowSource> openBmpRows(InputFile& input, ByteBuffer prefix);

// Writes a BMP file: palette pictures of 1, 4 and 8 bits, 16- and 32-bit masked pixels, 24
// bits, and 32 bits with opacity; 16-bit samples are rounded to 8. Rows bottom first.
std::unique_ptr<RowSink> makeBmpSink(ByteSink& out);

}  // namespace velmiro
