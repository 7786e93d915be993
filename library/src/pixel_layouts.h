// SPDX-License-Identifier: MIT
#pragma once

// The caller's pixel layouts, and their rows put into and out of the order the row converters
// take (blue, green, red, and a fourth byte kept) in place, so that every layout goes through
// the same converters as velmiro-convert's pictures.

#include <cstddef>
#include <cstdint>

#include "velmiro/velmiro.h"

namespace velmiro::library {

struct Layout {
    std::size_t pixelBytes = 0;  // 0: no layout
    bool wide = false;           // 16-bit samples
    bool grey = false;
    int converterBytes = 0;  // 3 or 4: the row converters' pixel size once reordered
};
Layout layoutOf(velmiro_layout layout);

// Reorders `width` pixels of `row` between the layout's order and the converters' (each
// reordering is its own inverse).
void reorderRow(velmiro_layout layout, std::uint8_t* row, std::size_t width);

// Writes `width` grey levels as pixels of the 8-bit colour layout `target`, opaque.
void expandGreyRow(const std::uint8_t* grey, std::uint8_t* row, velmiro_layout target,
                   std::size_t width);

}  // namespace velmiro::library
