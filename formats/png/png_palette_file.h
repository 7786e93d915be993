// SPDX-License-Identifier: MIT
#pragma once

// A palette PNG file as its reader has it, for its writer to copy with a new palette.

#include "base/byte_sink.h"
#include "formats/raster/raster.h"

namespace velmiro {

class PngPaletteFile : public PaletteFile {
  public:
    // The picture as it is read: its palette brought to sRGB as its rows would be.
    virtual const PictureFormat& pictureFormat() const = 0;
    virtual bool interlaced() const = 0;
    // Writes the file's IDAT chunks as they are, each checksum checked; a fault of the input
    // is thrown as PaletteFileReadFailure.
    virtual void copyImageData(ByteSink& out) = 0;
};

}  // namespace velmiro
