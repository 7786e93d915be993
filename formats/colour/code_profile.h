// SPDX-License-Identifier: MIT
#pragma once

// The ICC profile of colours described by code points, built by Little CMS.

#include <lcms2.h>

#include "formats/colour/colour_codes.h"

namespace velmiro {

// An RGB profile of the codes' primaries, white and transfer; nullptr for codes it doesn't
// know (the colours are then taken as sRGB's).
cmsHPROFILE profileOfCodes(const ColourCodes& codes);

}  // namespace velmiro
