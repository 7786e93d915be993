// SPDX-License-Identifier: MIT
#pragma once

// What every row converter shares: the tables computed once a picture, the converter's type,
// and the choice of a converter built for one method.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "convert/method.h"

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
