// SPDX-License-Identifier: MIT
#pragma once

// The 24- and 32-bit row converters written once with Highway, for every target it compiles,
// chosen at run time: measured in bench/ beside the hand-written kernels.

#include "convert/row_converters.h"

namespace velmiro::bench {

RowConverter highwayRowConverter(Method method, int bytesPerPixel);

}  // namespace velmiro::bench
