// SPDX-License-Identifier: MIT
#pragma once

// The scalar row converters: the path every processor runs, and what the vector converters use
// for the last pixels of a row.

#include "convert/conversion_tables.h"

namespace velmiro {

RowConverter scalarRowConverter(Method method, int bytesPerPixel);

}  // namespace velmiro
