// SPDX-License-Identifier: MIT
#include "convert/scalar_rows.h"

namespace velmiro {
namespace {

// The average comes from averageOfSum, indexed by g + b in 0..510.
template <Method M>
inline std::uint8_t cyanOf(std::uint8_t g, std::uint8_t b, const ConversionTables& tables) {
    if constexpr (M == Method::Average || M == Method::TwoColourAverage)
        return tables.averageOfSum[g + b];
    else if constexpr (M == Method::Maximum)
        return g >= b ? g : b;
    else if constexpr (M == Method::Minimum)
        return g >= b ? b : g;
    else
        return g;
}

template <Method M, int BytesPerPixel>
void convertRowScalar(std::uint8_t* p, std::size_t pixels, const ConversionTables& tables) {
    const int t = tables.t;
    for (std::size_t i = 0; i < pixels; ++i, p += BytesPerPixel) {
        // Bytes are blue, green, red at p[0..2], and a fourth byte is never touched; green and
        // blue are read here before they are overwritten below.
        const std::uint8_t cyan = cyanOf<M>(p[1], p[0], tables);
        const std::uint8_t cyanSide = tables.scaled[cyan];
        // The blend depends on both cyan and red, so it has no single-byte table and is computed
        // directly; its largest value is 100 × 255 = 25,500.
        if constexpr (blendsRed(M))
            p[2] = static_cast<std::uint8_t>(roundHalfEvenDiv100(t * cyan + (100 - t) * p[2]));
        else
            p[2] = tables.scaled[p[2]];
        p[1] = cyanSide;
        p[0] = cyanSide;
    }
}

// The type of `m` carries the method as `::value`, so each method gets its own compiled loop.
template <int BytesPerPixel>
RowConverter scalarConverter(Method method) {
    return forMethod(method, [](auto m) -> RowConverter {
        return convertRowScalar<decltype(m)::value, BytesPerPixel>;
    });
}

}  // namespace

// Half cases go to the even neighbour: sum 3 gives 2 and sum 5 gives 2; for scaled with t 50, x 3
// gives 150 / 100, rounded to 2.
ConversionTables::ConversionTables(Method method_, int t_) : method(method_), t(t_) {
    for (int sum = 0; sum <= 510; ++sum)
        averageOfSum[sum] = static_cast<std::uint8_t>(roundHalfEvenDiv2(sum));
    for (int x = 0; x <= 255; ++x)
        scaled[x] = static_cast<std::uint8_t>(roundHalfEvenDiv100(x * t));
}

// Any pixel size other than 3 gets the 4-byte converter.
RowConverter scalarRowConverter(Method method, int bytesPerPixel) {
    return bytesPerPixel == 3 ? scalarConverter<3>(method) : scalarConverter<4>(method);
}

}  // namespace velmiro
