#pragma once

// Row converters for pictures whose channels are whole bytes (24 bits blue, green, red; 32 bits
// blue, green, red, alpha). Each gives exactly convertColour's result for every pixel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/red_cyan.h"

namespace velmiro {

// Everything a row converter needs for one method and percentage, computed once a picture.
struct ConversionTables {
    ConversionTables(Method method, int t);

    Method method;
    int t;
    std::array<std::uint8_t, 511> averageOfSum;  // round((G + B) / 2) by G + B
    std::array<std::uint8_t, 256> scaled;        // round(x × t / 100)
    std::vector<std::uint8_t> blendedRed;        // round((t × C2 + (100 − t) × R) / 100) at C2 × 256 + R
};

using RowConverter = void (*)(std::uint8_t* row, std::size_t pixels, const ConversionTables&);

// The converter for the method and pixel size (3 or 4 bytes), chosen once for a picture.
RowConverter selectRowConverter(Method method, int bytesPerPixel);

}  // namespace velmiro
