// SPDX-License-Identifier: MIT
#pragma once

// GIF files as a row source and a row sink, by giflib.

#include <memory>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the GIF file `input` (held whole: its compressed bytes, not its pictures). Its
// pictures are whole canvases, each drawn as a browser draws it over what the one before
// left. Where every picture takes its colours from the file's one colour table, they are
// palette pictures of that table (its transparent entry kept), so that a conversion changes
// the table alone; else 32-bit colour with opacity.
std::unique_ptr<RowSource> openGifRows(InputFile& input, ByteBuffer prefix);

// Writes palette pictures of at most 256 colours, with one transparent entry at most, as a
// GIF file (an animation of every picture where there are many). A picture of other colours
// is refused: a GIF holds a palette, and no quantiser is hidden in a conversion.
std::unique_ptr<RowSink> makeGifSink(ByteSink& out);

}  // namespace velmiro
