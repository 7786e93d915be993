// SPDX-License-Identifier: MIT
#include "formats/raster/raster.h"

namespace velmiro {

bool RasterFormat::hasByteSamples() const {
    if (bitsPerPixel == 24) return true;
    return bitsPerPixel == 32 && (masks == ChannelMasks{} || masks.hasByteChannels());
}

int RasterFormat::samplesPerPixel() const {
    return bitsPerPixel == 32 || bitsPerPixel == 64 ? 4 : 3;
}

const Metadata& RowSource::metadata() const {
    static const Metadata none;
    return none;
}

}  // namespace velmiro
