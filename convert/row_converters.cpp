// SPDX-License-Identifier: MIT
#include "convert/row_converters.h"

#include "convert/scalar_rows.h"
#if VELMIRO_X86_KERNELS
#include "convert/x86/kernels.h"
#endif
#if VELMIRO_ARM_KERNELS
#include "convert/arm/neon.h"
#endif

namespace velmiro {

// A path not compiled into this build, and Scalar itself, fall through to the scalar converter.
RowConverter selectRowConverter(Method method, int bytesPerPixel, RowPath path) {
    switch (path) {
#if VELMIRO_X86_KERNELS
        case RowPath::Sse2:
            return x86::sse2RowConverter(method, bytesPerPixel);
        case RowPath::Avx2:
            return x86::avx2RowConverter(method, bytesPerPixel);
        case RowPath::Avx512:
            return x86::avx512RowConverter(method, bytesPerPixel);
#endif
#if VELMIRO_ARM_KERNELS
        case RowPath::Neon:
            return arm::neonRowConverter(method, bytesPerPixel);
#endif
        default:
            return scalarRowConverter(method, bytesPerPixel);
    }
}

// The supported paths are listed slowest first and always include Scalar, so the last entry exists
// and is the fastest one this processor runs.
RowConverter selectRowConverter(Method method, int bytesPerPixel) {
    return selectRowConverter(method, bytesPerPixel, supportedRowPaths().back());
}

}  // namespace velmiro
