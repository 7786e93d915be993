// SPDX-License-Identifier: MIT
#pragma once

// PNG's row filters, chosen for each row as libpng 1.6 chooses them, so that a file written in
// bands filters its rows as libpng's one stream would.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmiro::png {

// PNG's filter types as a set of bits.
enum FilterSet : unsigned {
    kNone = 1,
    kSub = 2,
    kUp = 4,
    kAverage = 8,
    kPaeth = 16,
    kAllFilters = 31,
};

// The filters libpng tries by default on a picture: none for palettes and samples of fewer
// than 8 bits, else all five, less those that look at a row or a pixel the picture hasn't.
unsigned defaultFilters(bool indexedOrNarrow, std::uint32_t width, std::uint32_t height);

// Appends `row` filtered, its filter type first, to `out`. Of the filters in `allowed`, the
// one whose bytes, read as signed, sum to the least in magnitude is taken, the first of equals.
// `previous` is the row before, as many bytes (zeros before the first row); `pixelBytes` is
// the distance Sub, Average and Paeth look back (1 for rows of fewer bits a pixel).
void appendFiltered(std::span<const std::uint8_t> row, std::span<const std::uint8_t> previous,
                    std::size_t pixelBytes, unsigned allowed, std::vector<std::uint8_t>& out);

}  // namespace velmiro::png
