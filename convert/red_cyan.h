// SPDX-License-Identifier: MIT
#pragma once

// Converting whole pictures, by the fastest path for each pixel format.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/method.h"
#include "picture/picture.h"

namespace velmiro {

// Converts every pixel through the picture's pixel access, one at a time (palette pictures:
// their colour table, entry by entry). The reference that every faster path must match bit
// for bit.
void convertPixelByPixel(Picture& picture, Method method, int t);

// Converts the picture by the fastest path for its format. t is limited to 0..100.
void convertPicture(Picture& picture, Method method, int t);

// Converts every entry of a palette picture's colour table.
void convertColourTable(std::vector<ColourValue>& table, Method method, int t);

// Converts `rows` rows of `width` pixels of 3 bytes (blue, green, red) or 4 (a fourth byte
// kept), `stride` bytes apart from `first` on; bytes between rows stay as they are.
void convertRows(std::uint8_t* first, std::size_t stride, std::size_t width, std::size_t rows,
                 int bytesPerPixel, Method method, int t);

}  // namespace velmiro
