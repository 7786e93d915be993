// SPDX-License-Identifier: MIT
// Uncompressed rows of depths the picture holds in another form: 2-bit indices as 4-bit ones,
// and 64-bit pixels (16-bit linear channels) as 32-bit sRGB with alpha.
#include <algorithm>
#include <array>
#include <cmath>

#include "formats/bmp/bmp_config.h"

namespace velmiro::bmp {
namespace {

// 64-bit channels are signed fixed-point numbers with 13 fraction bits: 8192 is full
// intensity. Colours are linear light and become sRGB levels; alpha stays linear.
constexpr int kOne = 8192;

const std::array<std::uint8_t, kOne + 1>& srgbLevels() {
    static const auto levels = [] {
        std::array<std::uint8_t, kOne + 1> table{};
        for (int v = 0; v <= kOne; ++v) {
            const double linear = double(v) / kOne;
            const double encoded =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            table[std::size_t(v)] = static_cast<std::uint8_t>(std::lround(encoded * 255));
        }
        return table;
    }();
    return levels;
}

int clampedChannel(const std::uint8_t* p) {
    return std::clamp<int>(static_cast<std::int16_t>(loadLittleEndian(p, 2)), 0, kOne);
}

void widenTwoBitRow(const std::uint8_t* from, std::uint8_t* to, int width) {
    for (int x = 0; x < width; ++x)
        setPackedIndex(to, std::size_t(x), 4, packedIndex(from, std::size_t(x), 2));
}

void narrowSixtyFourBitRow(const std::uint8_t* from, std::uint8_t* to, int width) {
    const auto& levels = srgbLevels();
    for (int x = 0; x < width; ++x, from += 8, to += 4) {
        for (int c = 0; c < 3; ++c) to[c] = levels[std::size_t(clampedChannel(from + 2 * c))];
        to[3] = static_cast<std::uint8_t>((clampedChannel(from + 6) * 255 + kOne / 2) / kOne);
    }
}

}  // namespace

Picture decodeWideRows(const BmpConfig& config, std::span<const std::uint8_t> data) {
    const std::size_t stride = paddedBytesPerRow(config.width, config.storedBits);
    const std::size_t rowBytes = pixelBytesPerRow(config.width, config.storedBits);
    requireRows(config, data, stride, rowBytes);
    Picture picture = config.emptyPicture();
    // The case is chosen once, not for every row.
    const auto convertRow = config.storedBits == 2 ? widenTwoBitRow : narrowSixtyFourBitRow;
    for (int stored = 0; stored < config.height; ++stored)
        convertRow(data.data() + std::size_t(stored) * stride, picture.row(config.rowOf(stored)),
                   config.width);
    return picture;
}

}  // namespace velmiro::bmp
