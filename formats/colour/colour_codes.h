// SPDX-License-Identifier: MIT
#pragma once

// Colours described by code points of ITU-T H.273 rather than by a profile, as HEIF's nclx
// box, PNG's cICP chunk and AV1's sequence header describe them.

#include <cstdint>

namespace velmiro {

struct ColourCodes {
    std::uint16_t primaries = 2;  // 1 BT.709, 9 BT.2020, 11 DCI-P3, 12 Display P3; 2 unsaid
    std::uint16_t transfer = 2;   // 1, 6, 14, 15 BT.709's; 4, 5 gamma 2.2, 2.8; 8 linear;
                                  // 13 sRGB; 16 PQ, 18 HLG
    std::uint16_t matrix = 2;     // 0 RGB itself
    bool fullRange = true;

    // Whether the colours are sRGB's, or said as nothing else: there is nothing to do.
    bool meanSrgb() const {
        return (primaries == 1 || primaries == 2) && (transfer == 13 || transfer == 2);
    }
};

}  // namespace velmiro
