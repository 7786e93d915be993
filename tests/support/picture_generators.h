// SPDX-License-Identifier: MIT
#pragma once

// Pictures of random content in every format, for comparing conversion paths.

#include <algorithm>
#include <random>
#include <vector>

#include "picture/picture.h"

namespace velmiro::testing {

inline Picture randomPicture(int width, int height, int bits, std::mt19937& random,
                             ChannelMasks masks = {}) {
    std::vector<ColourValue> table;
    if (bits <= 8) {
        // A short table, so some indices fall beyond it.
        const int entries = std::max(1, (1 << bits) - 3);
        for (int i = 0; i < entries; ++i) table.push_back(random() & 0xFFFFFF);
    }
    Picture picture(width, height, bits, table, masks);
    // Pixel bytes only: row padding stays zero, as in a picture read from a file.
    const std::size_t rowBytes = picture.pixelBytesPerRow();
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            picture.row(y)[i] = static_cast<std::uint8_t>(random());
    picture.setResolution({static_cast<std::int32_t>(random() % 20000), 3780});
    return picture;
}

}  // namespace velmiro::testing
