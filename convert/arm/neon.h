// SPDX-License-Identifier: MIT
#pragma once

// The 64-bit Arm row converters: NEON, which every AArch64 processor has.

#include "convert/conversion_tables.h"

namespace velmiro::arm {

RowConverter neonRowConverter(Method method, int bytesPerPixel);

}  // namespace velmiro::arm
