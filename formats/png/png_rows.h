// SPDX-License-Identifier: MIT
#pragma once

// PNG files as a row source and a row sink, by libpng.

#include <memory>
#include <span>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the PNG file `input`, whose first bytes are in `prefix`. Rows of a file that isn't
// interlaced are decoded as they are asked for; an interlaced one is decoded whole first.
// Palette files keep their indices; grey ones are read as colour; 16-bit samples stay 16-bit.
std::unique_ptr<RowSource> openPngRows(InputFile& input, ByteBuffer prefix);
// Reads a PNG file held in memory, which must outlive the source.
std::unique_ptr<RowSource> openPngRows(std::span<const std::uint8_t> file);

// Writes a PNG file at the compression level (0..9), deflating on as many threads.
std::unique_ptr<RowSink> makePngSink(ByteSink& out, int compressionLevel = 6, unsigned threads = 1);

}  // namespace velmiro
