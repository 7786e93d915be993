// SPDX-License-Identifier: MIT
#pragma once

// HEIF files, HEIC and AVIF, as a row source and a row sink, by libheif.

#include <memory>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Reads the HEIF file `input` whole (libheif decodes whole pictures): its primary picture
// first, then any other of the file's own, each turned and mirrored as the file says (its EXIF
// orientation is then 1), with its opacity; 10- and 12-bit pictures in 16 bits. A colour
// profile, or an nclx description's code points, brings the colours to sRGB.
std::unique_ptr<RowSource> openHeifRows(InputFile& input, ByteBuffer prefix);

// Writes one picture as HEIC (HEVC) or AVIF (AV1) at `quality` (0 for libheif's own), or
// without loss, with its EXIF and XMP; 16-bit samples in 10 bits (or 12, see the writer), and
// every picture in 12 where `sampleBits` is 12.
enum class HeifCodec { Hevc, Av1 };
std::unique_ptr<RowSink> makeHeifSink(ByteSink& out, HeifCodec codec, int quality, bool lossless,
                                      int sampleBits);

}  // namespace velmiro
