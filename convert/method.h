// SPDX-License-Identifier: MIT
#pragma once

// The six methods and the rule that converts one colour by them.

#include <cstdint>

#include "picture/colour.h"

namespace velmiro {

// The six ways of forming the cyan level, in the order the window lists them.
enum class Method : int {
    Average = 0,           // C2 = (G + B) / 2, red scaled by t
    Maximum = 1,           // C2 = max(G, B), red scaled by t
    Minimum = 2,           // C2 = min(G, B), red scaled by t
    Green = 3,             // C2 = G, red scaled by t
    TwoColourAverage = 4,  // C2 = (G + B) / 2, red blended with C2 by t
    TwoColourGreen = 5,    // C2 = G, red blended with C2 by t
};
inline constexpr int kMethodCount = 6;

// round(n / 2) and round(n / 100) for n ≥ 0, an exact half going to the even neighbour.
constexpr std::int32_t roundHalfEvenDiv2(std::int32_t n) {
    const std::int32_t q = n >> 1;
    return q + (n & q & 1);
}
constexpr std::int32_t roundHalfEvenDiv100(std::int32_t n) {
    const std::int32_t q = n / 100;
    const std::int32_t r = n % 100;
    return q + (r > 50 || (r == 50 && (q & 1)));
}

constexpr std::int32_t cyanLevel(Method method, std::int32_t g, std::int32_t b) {
    switch (method) {
        case Method::Average:
        case Method::TwoColourAverage:
            return roundHalfEvenDiv2(g + b);
        case Method::Maximum:
            return g >= b ? g : b;
        case Method::Minimum:
            return g >= b ? b : g;
        default:
            return g;
    }
}

constexpr bool blendsRed(Method method) {
    return method == Method::TwoColourAverage || method == Method::TwoColourGreen;
}

// The colour a pixel of colour `colour` becomes, with the percentage t in 0..100.
constexpr ColourValue convertColour(ColourValue colour, Method method, std::int32_t t) {
    const std::int32_t R = static_cast<std::int32_t>(redOf(colour));
    const std::int32_t G = static_cast<std::int32_t>(greenOf(colour));
    const std::int32_t B = static_cast<std::int32_t>(blueOf(colour));
    const std::int32_t C2 = cyanLevel(method, G, B);
    const std::int32_t R2 = blendsRed(method) ? roundHalfEvenDiv100(t * C2 + (100 - t) * R)
                                              : roundHalfEvenDiv100(R * t);
    const std::int32_t G2 = roundHalfEvenDiv100(C2 * t);
    const std::int32_t B2 = G2;
    return colourValue(static_cast<std::uint32_t>(R2), static_cast<std::uint32_t>(G2),
                       static_cast<std::uint32_t>(B2));
}

}  // namespace velmiro
