// SPDX-License-Identifier: MIT
#pragma once

// The instruction sets a row of pixels can be processed with, chosen once at run time so that
// one program runs on any processor of its architecture and uses the widest vectors it has.

#include <span>

namespace velmiro {

// Slowest first. Scalar runs everywhere; Sse2 on every x86-64 processor; Avx2 and Avx512
// (AVX-512 BW and VBMI) on x86-64 processors that have them; Neon on every 64-bit Arm one.
enum class RowPath { Scalar, Sse2, Avx2, Avx512, Neon };

// The paths this processor can run, slowest first.
std::span<const RowPath> supportedRowPaths();

}  // namespace velmiro
