// SPDX-License-Identifier: MIT
#pragma once

// What the x86 row converters share, written once over a lanes type that each kernel file
// defines for its vector width: a struct with the vector type V and its few operations as
// static functions. A kernel file defines VELMIRO_KERNEL_TARGET (its target attribute) before
// including this header; everything here has internal linkage, so each kernel gets its own
// copy compiled for its own instruction set.

#ifndef VELMIRO_KERNEL_TARGET
#error "define VELMIRO_KERNEL_TARGET before including kernel_common.h"
#endif

#include "convert/x86/kernels.h"

namespace velmiro::x86 {
namespace {

// Green and TwoColourGreen take the cyan level from green alone.
constexpr bool usesBlue(Method m) {
    return m != Method::Green && m != Method::TwoColourGreen;
}

// floor(n / 100) = (n × 41944) >> 22 for every n below 43690, in 16-bit lanes.
template <typename L>
VELMIRO_KERNEL_TARGET inline typename L::V floorDiv100(typename L::V n) {
    return L::srli16(L::mulhi16(n, L::set16(41944)), 6);
}

// round(n / 100), an exact half to even, for n in 0..25500 in 16-bit lanes:
// floor((n + 49 + (q & 1)) / 100) with q = floor(n / 100) rounds a half up exactly when q is odd.
template <typename L>
VELMIRO_KERNEL_TARGET inline typename L::V roundHalfEvenDiv100(typename L::V n) {
    const typename L::V q = floorDiv100<L>(n);
    return floorDiv100<L>(L::add16(L::add16(n, L::set16(49)), L::and_(q, L::set16(1))));
}

// round((a + b) / 2), an exact half to even, in bytes: the rounded-up average, less one where
// the sum is odd and the rounded-up average is odd.
template <typename L>
VELMIRO_KERNEL_TARGET inline typename L::V averageHalfEven8(typename L::V a, typename L::V b) {
    const typename L::V up = L::avg8(a, b);
    return L::sub8(up, L::and_(L::andOfXor(a, b, up), L::set8(1)));
}

// The same for levels 0..255 in 16-bit lanes.
template <typename L>
VELMIRO_KERNEL_TARGET inline typename L::V averageHalfEven16(typename L::V a, typename L::V b) {
    const typename L::V sum = L::add16(a, b);
    const typename L::V half = L::srli16(sum, 1);
    return L::add16(half, L::and_(L::and_(sum, half), L::set16(1)));
}

// round((t × c + (100 − t) × r) / 100) in 16-bit lanes.
template <typename L>
VELMIRO_KERNEL_TARGET inline typename L::V blend16(typename L::V c, typename L::V r,
                                                   typename L::V t, typename L::V rest) {
    return roundHalfEvenDiv100<L>(L::add16(L::mullo16(c, t), L::mullo16(r, rest)));
}

// Each kernel file's converters of rows of 3- and 4-byte pixels by one method, for its own
// instruction set.
template <Method M>
VELMIRO_KERNEL_TARGET void convertRow24(std::uint8_t* row, std::size_t pixels,
                                        const ConversionTables& tables);
template <Method M>
VELMIRO_KERNEL_TARGET void convertRow32(std::uint8_t* row, std::size_t pixels,
                                        const ConversionTables& tables);

// The converter for a method and pixel size, each built for one method and size with no
// choice left inside its loop.
inline RowConverter rowConverterFor(Method method, int bytesPerPixel) {
    return forMethod(method, [bytesPerPixel](auto m) -> RowConverter {
        constexpr Method M = decltype(m)::value;
        return bytesPerPixel == 3 ? &convertRow24<M> : &convertRow32<M>;
    });
}

}  // namespace
}  // namespace velmiro::x86
