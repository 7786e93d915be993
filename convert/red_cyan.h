// SPDX-License-Identifier: MIT
#pragma once

// Converting whole pictures, by the fastest path for each pixel format.

#include "convert/method.h"
#include "picture/picture.h"

namespace velmiro {

// Converts every pixel through the picture's pixel access, one at a time (palette pictures:
// their colour table, entry by entry). The reference that every faster path must match bit
// for bit.
void convertPixelByPixel(Picture& picture, Method method, int t);

// Converts the picture by the fastest path for its format. t is limited to 0..100.
void convertPicture(Picture& picture, Method method, int t);

}  // namespace velmiro
