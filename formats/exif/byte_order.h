// SPDX-License-Identifier: MIT
#pragma once

// Numbers of a TIFF structure in either byte order, and the sizes of its value types.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmiro::exif {

enum class ByteOrder { Little, Big };

// The `bytes`-byte (1 to 8) number at `p`.
std::uint64_t load(const std::uint8_t* p, int bytes, ByteOrder order);
void store(std::uint8_t* p, int bytes, std::uint64_t value, ByteOrder order);

// The bytes one value of a TIFF field type takes, 0 for a type this doesn't know.
std::size_t valueSize(std::uint16_t type);
// The size of the numbers a value of the type is made of, as byte order swaps them
// (a rational is two 4-byte numbers; text and undefined bytes are never swapped).
std::size_t swappedSize(std::uint16_t type);

// Values of `type` in `from`'s byte order rewritten in `to`'s, in place.
void reorder(std::span<std::uint8_t> values, std::uint16_t type, ByteOrder from, ByteOrder to);

}  // namespace velmiro::exif
