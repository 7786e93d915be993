// SPDX-License-Identifier: MIT
#pragma once

// WebP files, still and animated, as a row source and a row sink, by libwebp.

#include <memory>
#include <span>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the WebP file `input` whole (libwebp decodes whole pictures); an animation's frames
// come one after another as whole canvases, with their timing.
std::unique_ptr<RowSource> openWebpRows(InputFile& input, ByteBuffer prefix);

// Writes a WebP file, an animation for many pictures; quality 1..100 (0 for 90), or lossless
// with every pixel's colour kept, under transparent ones too.
std::unique_ptr<RowSink> makeWebpSink(ByteSink& out, int quality, bool lossless);

inline constexpr int kDefaultWebpQuality = 90;

}  // namespace velmiro
