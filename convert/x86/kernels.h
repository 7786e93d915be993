// SPDX-License-Identifier: MIT
#pragma once

// The x86 row converters of each vector width. Each is called only on a processor that has
// its instruction set (see supportedRowPaths).

#include "convert/conversion_tables.h"
#include "convert/scalar_rows.h"

namespace velmiro::x86 {

RowConverter sse2RowConverter(Method method, int bytesPerPixel);
RowConverter avx2RowConverter(Method method, int bytesPerPixel);
RowConverter avx512RowConverter(Method method, int bytesPerPixel);

}  // namespace velmiro::x86
