// SPDX-License-Identifier: MIT
#pragma once

// Row converters for pictures whose channels are whole bytes (24 bits blue, green, red; 32 bits
// blue, green, red, alpha). Each gives exactly convertColour's result for every pixel.

#include "convert/conversion_tables.h"
#include "convert/row_paths.h"

namespace velmiro {

// The converter for the method and pixel size (3 or 4 bytes), by the fastest supported path
// unless one is named. Chosen once for a picture.
RowConverter selectRowConverter(Method method, int bytesPerPixel);
RowConverter selectRowConverter(Method method, int bytesPerPixel, RowPath path);

}  // namespace velmiro
