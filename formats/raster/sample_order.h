// SPDX-License-Identifier: MIT
#pragma once

// 8-bit colour samples turned between blue first (rows) and red first (most files).

#include <cstddef>
#include <cstdint>

namespace velmiro {

// Copies `pixels` pixels of `step` samples (3, or 4 with opacity last) from `from` to `to`,
// the first and third sample of each swapped; `from` may be `to`.
void swapRedAndBlue(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels,
                    std::size_t step);

}  // namespace velmiro
