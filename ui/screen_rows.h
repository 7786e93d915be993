// SPDX-License-Identifier: MIT
#pragma once

// Rows for the screen: 24-bit rows (blue, green, red) as 32-bit pixels 0xFFRRGGBB, the layout
// screens and Qt's RGB32 use, so that painting copies them as they are. The window converts
// only the part of a picture it paints.

#include <cstddef>
#include <cstdint>

#include "convert/row_paths.h"

namespace velmiro::ui {

using ScreenRowConverter = void (*)(const std::uint8_t* bgr, std::uint32_t* screen,
                                    std::size_t pixels);

// By the fastest path this processor supports, or by the one named (Sse2 runs as Scalar: the
// work is byte shuffling, which SSE2 lacks).
ScreenRowConverter selectScreenRowConverter();
ScreenRowConverter selectScreenRowConverter(RowPath path);

}  // namespace velmiro::ui
