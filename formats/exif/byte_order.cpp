// SPDX-License-Identifier: MIT
#include "formats/exif/byte_order.h"

#include <algorithm>
#include <array>

namespace velmiro::exif {

// Reads and writes unsigned numbers of 1 to 8 bytes in TIFF's two byte orders, and gives the
// layout of each TIFF field type's values. load builds the value most significant byte first,
// taking bytes from the start for big-endian and from the end for little-endian, so the bytes 12
// 34 load as 0x1234 big-endian and 0x3412 little-endian. store puts the low byte first for
// little-endian and last for big-endian. kSizes, indexed by type number, gives each type's full
// value size and the size of the unit a change of byte order swaps. reorder reverses each such
// unit in place, so a RATIONAL's 8 bytes turn as two 4-byte halves, while types with a unit of 1
// or 0, and trailing bytes short of a unit, stay as they are.
std::uint64_t load(const std::uint8_t* p, int bytes, ByteOrder order) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const int at = order == ByteOrder::Big ? i : bytes - 1 - i;
        value = (value << 8) | p[at];
    }
    return value;
}

void store(std::uint8_t* p, int bytes, std::uint64_t value, ByteOrder order) {
    for (int i = 0; i < bytes; ++i) {
        const int at = order == ByteOrder::Little ? i : bytes - 1 - i;
        p[at] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

namespace {

struct TypeSizes {
    std::uint8_t value, swapped;
};
// BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT,
// DOUBLE, IFD; BigTIFF's LONG8, SLONG8 and IFD8 (14 and 15 are unused).
constexpr std::array<TypeSizes, 19> kSizes = {{{0, 0},
                                               {1, 1},
                                               {1, 1},
                                               {2, 2},
                                               {4, 4},
                                               {8, 4},
                                               {1, 1},
                                               {1, 1},
                                               {2, 2},
                                               {4, 4},
                                               {8, 4},
                                               {4, 4},
                                               {8, 8},
                                               {4, 4},
                                               {0, 0},
                                               {0, 0},
                                               {8, 8},
                                               {8, 8},
                                               {8, 8}}};

}  // namespace

std::size_t valueSize(std::uint16_t type) {
    return type < kSizes.size() ? kSizes[type].value : 0;
}

std::size_t swappedSize(std::uint16_t type) {
    return type < kSizes.size() ? kSizes[type].swapped : 0;
}

void reorder(std::span<std::uint8_t> values, std::uint16_t type, ByteOrder from, ByteOrder to) {
    const std::size_t size = swappedSize(type);
    if (from == to || size <= 1) return;
    for (std::size_t at = 0; at + size <= values.size(); at += size)
        std::reverse(values.begin() + std::ptrdiff_t(at),
                     values.begin() + std::ptrdiff_t(at + size));
}

}  // namespace velmiro::exif
