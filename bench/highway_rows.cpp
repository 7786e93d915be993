// SPDX-License-Identifier: MIT
// One kernel source for every target Highway builds; foreach_target.h compiles this file once
// per target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/highway_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "bench/highway_rows.h"

HWY_BEFORE_NAMESPACE();
namespace velmiro::bench {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// HWY_SCALAR, Highway's fallback with this compiler, lacks the half-vector operations: that
// target takes the scalar row converter.
#if HWY_TARGET != HWY_SCALAR
using D8 = hn::ScalableTag<std::uint8_t>;
using DH8 = hn::Half<D8>;
using DH16 = hn::Rebind<std::uint16_t, DH8>;
using V8 = hn::Vec<D8>;
using V16 = hn::Vec<DH16>;

// floor(n / 100) = (n × 41944) >> 22 for n below 43690; then the half-to-even rounding.
HWY_INLINE V16 floorDiv100(V16 n) {
    return hn::ShiftRight<6>(hn::MulHigh(n, hn::Set(DH16(), 41944)));
}
HWY_INLINE V16 roundHalfEvenDiv100(V16 n) {
    const DH16 d;
    const V16 q = floorDiv100(n);
    return floorDiv100(hn::Add(hn::Add(n, hn::Set(d, 49)), hn::And(q, hn::Set(d, 1))));
}

HWY_INLINE V8 averageHalfEven(V8 a, V8 b) {
    const V8 up = hn::AverageRound(a, b);
    return hn::Sub(up, hn::And(hn::And(hn::Xor(a, b), up), hn::Set(D8(), 1)));
}

template <Method M>
HWY_INLINE V8 cyanLevel(V8 g, V8 b) {
    if constexpr (M == Method::Average || M == Method::TwoColourAverage)
        return averageHalfEven(g, b);
    else if constexpr (M == Method::Maximum)
        return hn::Max(g, b);
    else if constexpr (M == Method::Minimum)
        return hn::Min(g, b);
    else
        return g;
}

// round((x × t + y × rest) / 100) in every byte, through 16-bit lanes half a vector at a time.
HWY_INLINE V8 weighted(V8 x, V8 y, V16 t, V16 rest, bool withY) {
    const D8 d8;
    const DH8 dh8;
    const DH16 d16;
    auto half = [&](auto x8, auto y8) {
        V16 sum = hn::Mul(hn::PromoteTo(d16, x8), t);
        if (withY) sum = hn::Add(sum, hn::Mul(hn::PromoteTo(d16, y8), rest));
        // Every result is 0..255, so the signed lanes demote to it exactly.
        return hn::DemoteTo(dh8, hn::BitCast(hn::RebindToSigned<DH16>(), roundHalfEvenDiv100(sum)));
    };
    return hn::Combine(d8, half(hn::UpperHalf(dh8, x), hn::UpperHalf(dh8, y)),
                       half(hn::LowerHalf(dh8, x), hn::LowerHalf(dh8, y)));
}

template <Method M, int BytesPerPixel>
void convertRow(std::uint8_t* row, std::size_t pixels, const ConversionTables& tables) {
    const D8 d8;
    const DH16 d16;
    const V16 t = hn::Set(d16, static_cast<std::uint16_t>(tables.t));
    const V16 rest = hn::Set(d16, static_cast<std::uint16_t>(100 - tables.t));
    const std::size_t step = hn::Lanes(d8);
    std::size_t done = 0;
    for (; done + step <= pixels; done += step) {
        std::uint8_t* p = row + done * BytesPerPixel;
        V8 b, g, r, a;
        if constexpr (BytesPerPixel == 3)
            hn::LoadInterleaved3(d8, p, b, g, r);
        else
            hn::LoadInterleaved4(d8, p, b, g, r, a);
        const V8 cyan = cyanLevel<M>(g, b);
        const V8 cyanSide = weighted(cyan, cyan, t, rest, false);
        const V8 redSide =
            blendsRed(M) ? weighted(cyan, r, t, rest, true) : weighted(r, r, t, rest, false);
        if constexpr (BytesPerPixel == 3)
            hn::StoreInterleaved3(cyanSide, cyanSide, redSide, d8, p);
        else
            hn::StoreInterleaved4(cyanSide, cyanSide, redSide, a, d8, p);
    }
    if (done < pixels)
        selectRowConverter(M, BytesPerPixel, RowPath::Scalar)(row + done * BytesPerPixel,
                                                              pixels - done, tables);
}

#endif

RowConverter converterFor(Method method, int bytesPerPixel) {
#if HWY_TARGET == HWY_SCALAR
    return selectRowConverter(method, bytesPerPixel, RowPath::Scalar);
#else
    return forMethod(method, [bytesPerPixel](auto m) -> RowConverter {
        constexpr Method M = decltype(m)::value;
        return bytesPerPixel == 3 ? convertRow<M, 3> : convertRow<M, 4>;
    });
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace velmiro::bench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmiro::bench {

HWY_EXPORT(converterFor);

RowConverter highwayRowConverter(Method method, int bytesPerPixel) {
    return HWY_DYNAMIC_DISPATCH(converterFor)(method, bytesPerPixel);
}

}  // namespace velmiro::bench
#endif
