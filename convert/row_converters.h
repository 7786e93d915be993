// SPDX-License-Identifier: MIT
#pragma once

// Row converters for pictures whose channels are whole bytes (24 bits blue, green, red; 32 bits
// blue, green, red, alpha). Each gives exactly convertColour's result for every pixel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "convert/method.h"
#include "convert/row_paths.h"

namespace velmiro {

// Everything a row converter needs for one method and percentage, computed once a picture.
struct ConversionTables {
    ConversionTables(Method method, int t);

    Method method;
    int t;
    std::array<std::uint8_t, 511> averageOfSum;  // round((G + B) / 2) by G + B
    std::array<std::uint8_t, 256> scaled;        // round(x × t / 100)
};

using RowConverter = void (*)(std::uint8_t* row, std::size_t pixels, const ConversionTables&);

// The converter for the method and pixel size (3 or 4 bytes), by the fastest supported path
// unless one is named. Chosen once for a picture.
RowConverter selectRowConverter(Method method, int bytesPerPixel);
RowConverter selectRowConverter(Method method, int bytesPerPixel, RowPath path);

// Calls make(std::integral_constant<Method, M>{}) with the method as a compile-time constant,
// so each converter is built for one method with no choice left inside its loop.
template <typename Make>
RowConverter forMethod(Method method, Make make) {
    switch (method) {
        case Method::Average:
            return make(std::integral_constant<Method, Method::Average>{});
        case Method::Maximum:
            return make(std::integral_constant<Method, Method::Maximum>{});
        case Method::Minimum:
            return make(std::integral_constant<Method, Method::Minimum>{});
        case Method::Green:
            return make(std::integral_constant<Method, Method::Green>{});
        case Method::TwoColourAverage:
            return make(std::integral_constant<Method, Method::TwoColourAverage>{});
        default:
            return make(std::integral_constant<Method, Method::TwoColourGreen>{});
    }
}

}  // namespace velmiro
