// SPDX-License-Identifier: MIT
#include "library/src/pixel_layouts.h"

#include <utility>

namespace velmiro::library {

// Gives each layout its pixel size, whether samples are 16-bit, whether it is grey, and its pixel
// size in the converters' order. Grey and 16-bit layouts get 0 converter bytes, since grey is
// first expanded into an 8-bit colour target and 16-bit rows go pixel by pixel.
// VELMIRO_LAYOUT_LAST_ and any unlisted value fall through to the empty Layout, whose pixelBytes
// of 0 marks it as no layout.
Layout layoutOf(velmiro_layout layout) {
    switch (layout) {
        case VELMIRO_LAYOUT_RGB8:
            return {3, false, false, 3};
        case VELMIRO_LAYOUT_RGBA8:
        case VELMIRO_LAYOUT_BGRA8:
        case VELMIRO_LAYOUT_ARGB8:
            return {4, false, false, 4};
        case VELMIRO_LAYOUT_GREY8:
            return {1, false, true, 0};
        case VELMIRO_LAYOUT_RGB16:
            return {6, true, false, 0};
        case VELMIRO_LAYOUT_RGBA16:
            return {8, true, false, 0};
        case VELMIRO_LAYOUT_LAST_:
            break;
    }
    return {};
}

// BGRA8 and all the other layouts are already in the converters' order and fall to the default.
// For example, an RGB8 pixel 10, 20, 30 becomes 30, 20, 10, and running the same swap again
// restores it.
void reorderRow(velmiro_layout layout, std::uint8_t* row, std::size_t width) {
    switch (layout) {
        case VELMIRO_LAYOUT_RGB8:
            for (std::size_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
            return;
        case VELMIRO_LAYOUT_RGBA8:
            for (std::size_t x = 0; x < width; ++x) std::swap(row[4 * x], row[4 * x + 2]);
            return;
        case VELMIRO_LAYOUT_ARGB8:
            // A, R, G, B read backwards is B, G, R, A.
            for (std::size_t x = 0; x < width; ++x) {
                std::uint8_t* p = row + 4 * x;
                std::swap(p[0], p[3]);
                std::swap(p[1], p[2]);
            }
            return;
        default:
            return;
    }
}

// The level goes into all step bytes first, and then the opacity byte is overwritten with 0xFF, in
// the target's own order. For example, level 7 into ARGB8 gives FF, 7, 7, 7.
void expandGreyRow(const std::uint8_t* grey, std::uint8_t* row, velmiro_layout target,
                   std::size_t width) {
    const bool threeBytes = target == VELMIRO_LAYOUT_RGB8;
    const std::size_t step = threeBytes ? 3 : 4;
    // Where the opacity goes; the other three bytes take the level.
    const std::size_t alpha = target == VELMIRO_LAYOUT_ARGB8 ? 0 : 3;
    for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + step * x;
        for (std::size_t i = 0; i < step; ++i) p[i] = grey[x];
        if (!threeBytes) p[alpha] = 0xFF;
    }
}

}  // namespace velmiro::library
