// SPDX-License-Identifier: MIT
#pragma once

// How pixels are laid out in a row: packed palette indices, masked channels, row sizes.

#include <cstddef>
#include <cstdint>

#include "picture/colour.h"

namespace velmiro {

// Where each channel sits in a 16- or 32-bit pixel. A channel with mask 0 reads as 0.
struct ChannelMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    std::uint32_t alpha = 0;
    friend bool operator==(const ChannelMasks&, const ChannelMasks&) = default;

    // Red, green and blue each a whole byte where 32-bit BGRA pixels keep them (alpha any).
    bool hasByteChannels() const {
        return red == 0x00FF0000 && green == 0x0000FF00 && blue == 0xFF;
    }
};

inline constexpr ChannelMasks kDefaultMasks16{0x7C00, 0x03E0, 0x001F, 0};
inline constexpr ChannelMasks kDefaultMasks32{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
inline constexpr ChannelMasks kAlphaMasks32{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

// Bytes of a row that hold pixels, and the same padded to a multiple of 4 as stored.
constexpr std::size_t pixelBytesPerRow(int width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}
constexpr std::size_t paddedBytesPerRow(int width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

// Palette indices of 1, 2, 4 or 8 bits, packed most significant first.
constexpr unsigned packedIndex(const std::uint8_t* row, std::size_t x, int bits) {
    const std::size_t perByte = 8 / static_cast<std::size_t>(bits);
    const int shift = 8 - bits * static_cast<int>(x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1u << bits) - 1);
}
constexpr void setPackedIndex(std::uint8_t* row, std::size_t x, int bits, unsigned index) {
    const std::size_t perByte = 8 / static_cast<std::size_t>(bits);
    const int shift = 8 - bits * static_cast<int>(x % perByte + 1);
    const unsigned field = ((1u << bits) - 1) << shift;
    std::uint8_t& byte = row[x / perByte];
    byte = static_cast<std::uint8_t>((byte & ~field) | ((index << shift) & field));
}

// Decoding and encoding one masked channel as a level 0..255.
std::uint32_t readChannel(std::uint32_t pixel, std::uint32_t mask);
std::uint32_t writeChannel(std::uint32_t level, std::uint32_t mask);
// A masked pixel's colour, and a colour stored into a pixel, keeping the bits outside the
// colour masks (alpha and unused bits).
ColourValue decodeMasked(std::uint32_t pixel, const ChannelMasks& masks);
std::uint32_t encodeMasked(std::uint32_t old, ColourValue colour, const ChannelMasks& masks);

}  // namespace velmiro
