// SPDX-License-Identifier: MIT
#pragma once

// An AVIF file's primary picture of 8-bit colour decoded by libavif, its YUV made RGB by
// libavif's own conversion (libyuv's bilinear chroma): libheif 1.15 takes the nearest chroma
// sample and rounds its own way, tens of levels from the picture avifdec gives.

#include <cstdint>
#include <optional>
#include <span>

#include "base/large_buffer.h"
#include "formats/colour/colour_codes.h"

namespace velmiro {

struct AvifPrimary {
    ByteBuffer rows;  // BGR or BGRA rows, `stride` bytes each
    ColourCodes codes;
};

// The picture of `width` × `height` (with opacity where `alpha`) in rows of `stride` bytes;
// nullopt where libavif reads it otherwise, turned, mirrored or cut, or of deeper or grey
// samples (libheif's reading serves those).
std::optional<AvifPrimary> decodeAvifPrimary(std::span<const std::uint8_t> file, int width,
                                             int height, bool alpha, std::size_t stride);

}  // namespace velmiro
