// SPDX-License-Identifier: MIT
#pragma once

// The small JPEG picture an EXIF block holds for file browsers, after its second directory.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmiro::exif {

// The thumbnail's JPEG file within `block`; nullopt where there is none.
std::optional<std::span<const std::uint8_t>> thumbnailIn(std::span<const std::uint8_t> block);

// `block` with `jpeg` as its thumbnail in place of the one it holds, all else as it was: the
// new one goes where the old one was when it fits there or ended the block, else at the end.
std::vector<std::uint8_t> withThumbnail(std::span<const std::uint8_t> block,
                                        std::span<const std::uint8_t> jpeg);

}  // namespace velmiro::exif
