// SPDX-License-Identifier: MIT
#pragma once

// Rows of one raster format rewritten in another of the same width: for a file that can't
// hold the rows as they were read.

#include <cstddef>
#include <cstdint>

#include "formats/raster/raster.h"

namespace velmiro {

// Whether rows of `from` need rewriting to be rows of `to`.
bool sameLayout(const PictureFormat& from, const PictureFormat& to);

// Writes `rows` rows of `from` at `source` as rows of `to` at `target`: palettes and masks
// decoded, 8-bit samples widened (× 257) and 16-bit ones rounded to the nearest 8-bit level,
// opacity added (opaque) or dropped. `to` is a palette format only where `from` has the same
// palette in as many bits or fewer.
void changeLayout(const PictureFormat& from, const std::uint8_t* source, const PictureFormat& to,
                  std::uint8_t* target, std::size_t rows);

}  // namespace velmiro
