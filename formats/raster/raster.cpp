// SPDX-License-Identifier: MIT
#include "formats/raster/raster.h"

namespace velmiro {

const Metadata& RowSource::metadata() const {
    static const Metadata none;
    return none;
}

}  // namespace velmiro
