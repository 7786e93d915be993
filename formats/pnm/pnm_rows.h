// SPDX-License-Identifier: MIT
#pragma once

// Netpbm's files as a row source and a row sink: PBM, PGM and PPM, plain (P1–P3) and raw
// (P4–P6), and PAM (P7), of any maximum value up to 65535.

#include <memory>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the pictures of `input`, whose first bytes are in `prefix`, one after another as they
// come, a band of rows at a time: a stream of many (as video tools write them) goes through
// in the memory of one band. Black-and-white and grey pictures of at most 256 levels are
// palette pictures (their palette is what a conversion changes); deeper ones keep 16 bits.
std::unique_ptr<RowSource> openPnmRows(InputFile& input, ByteBuffer prefix);

// What a PNM file written holds: black and white (raw PBM), grey (raw PGM), colour (raw PPM),
// or colour with opacity where the picture has it (PAM).
enum class PnmKind { Bitmap, Greymap, Pixmap, Arbitrary };

// Writes as many pictures as given, one after another. A PBM or PGM output refuses a pixel
// its kind can't hold rather than change it.
std::unique_ptr<RowSink> makePnmSink(ByteSink& out, PnmKind kind);

}  // namespace velmiro
