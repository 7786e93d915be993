// SPDX-License-Identifier: MIT
#pragma once

// JPEG files as a row source and a row sink, by libjpeg-turbo's scanline interface.

#include <memory>
#include <span>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the JPEG file `input`, whose first bytes are in `prefix`, a band of scanlines at a
// time: grey, colour, CMYK and YCCK files all as 24-bit colour.
std::unique_ptr<RowSource> openJpegRows(InputFile& input, ByteBuffer prefix);
// Reads a JPEG file held in memory, which must outlive the source.
std::unique_ptr<RowSource> openJpegRows(std::span<const std::uint8_t> file);

// Writes a baseline JPEG file at the quality (1..100; 0 for 92), with Huffman tables made for
// the picture, its colour detail sampled as `sampling` says: without it 4:4:4 from quality 90
// and 4:2:0 below.
std::unique_ptr<RowSink> makeJpegSink(ByteSink& out, int quality,
                                      std::optional<ChromaSampling> sampling = std::nullopt);

inline constexpr int kDefaultJpegQuality = 92;

}  // namespace velmiro
