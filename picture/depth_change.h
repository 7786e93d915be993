// SPDX-License-Identifier: MIT
#pragma once

#include "picture/picture.h"

namespace velmiro {

// The picture in 24 or 32 bits a pixel, each pixel the colour it shows, in the format
// withDepth gives its format: at 32 bits a picture with opacity (a 16- or 32-bit picture with
// an alpha mask) keeps it, in the fourth byte; one without gets the default masks and a fourth
// byte of 0. A picture already in the depth's byte form is returned as it is.
Picture withDepth(const Picture& picture, int bitsPerPixel);

}  // namespace velmiro
