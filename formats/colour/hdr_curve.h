// SPDX-License-Identifier: MIT
#pragma once

// HDR transfers brought to SDR's light: BT.2100's PQ and HLG coded levels to relative light,
// 1 being sRGB's white.

namespace velmiro::hdr {

// The display's light of the source (cd/m²) whose reference white, BT.2408's 203 cd/m², is
// to be sRGB's white: highlights are rolled off by BT.2390's EETF from a 1000 cd/m² peak
// (brighter light clipped there) to a 203 cd/m² one, each colour on its own.
double sdrLight(double candelas);

// PQ's coded level (0 … 1) to the light it is, in cd/m².
double pqLight(double level);
// HLG's coded level to its display's light: the scene's light through the OOTF of BT.2100's
// 1000 cd/m² display (system gamma 1.2), each colour on its own.
double hlgLight(double level);

}  // namespace velmiro::hdr
