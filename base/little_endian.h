// SPDX-License-Identifier: MIT
#pragma once

// Little-endian numbers in byte buffers, as BMP files and pixels store them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmiro {

// The `bytes`-byte (1 to 4) little-endian number at `p`.
constexpr std::uint32_t loadLittleEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

constexpr void storeLittleEndian(std::uint8_t* p, int bytes, std::uint32_t value) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <typename Bytes>
void appendLittleEndian(Bytes& out, int bytes, std::uint32_t value) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace velmiro
