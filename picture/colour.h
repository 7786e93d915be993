// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace velmiro {

// A colour as R + 256 × G + 65536 × B: red in bits 0–7, green in 8–15, blue in 16–23.
using ColourValue = std::uint32_t;

constexpr ColourValue colourValue(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red + 256 * green + 65536 * blue;
}
constexpr std::uint32_t redOf(ColourValue c) {
    return c & 0xFF;
}
constexpr std::uint32_t greenOf(ColourValue c) {
    return (c >> 8) & 0xFF;
}
constexpr std::uint32_t blueOf(ColourValue c) {
    return (c >> 16) & 0xFF;
}

}  // namespace velmiro
