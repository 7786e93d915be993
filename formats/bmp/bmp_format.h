// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmiro::bmp {

inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kCoreHeaderSize = 12;  // OS/2 1.x BITMAPCOREHEADER
inline constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
inline constexpr std::uint32_t kV2HeaderSize = 52;    // + red, green and blue masks
inline constexpr std::uint32_t kV3HeaderSize = 56;    // + alpha mask
inline constexpr std::uint32_t kOs2HeaderSize = 64;   // OS/2 2.x BITMAPINFOHEADER2
inline constexpr std::uint32_t kV4HeaderSize = 108;   // BITMAPV4HEADER
inline constexpr std::uint32_t kV5HeaderSize = 124;   // BITMAPV5HEADER
inline constexpr std::size_t kMaskSize = 4;
inline constexpr std::size_t kCoreColourSize = 3;  // blue, green, red
inline constexpr std::size_t kInfoColourSize = 4;  // blue, green, red, reserved
// Every header a file can have before its pixel data: file header, the largest information
// header, bit-field masks and a full 256-entry colour table.
inline constexpr std::size_t kLongestHeaders =
    kFileHeaderSize + kV5HeaderSize + 4 * kMaskSize + 256 * kInfoColourSize;
// The most of a file that is read: enough for the largest picture the program holds.
inline constexpr std::size_t kMaxFileBytes = (std::size_t{1} << 30) + (std::size_t{1} << 26);

enum class Compression : std::uint32_t {
    Rgb = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,
    Jpeg = 4,
    Png = 5,
    AlphaBitFields = 6,
};

}  // namespace velmiro::bmp
