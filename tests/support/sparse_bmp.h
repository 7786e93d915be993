// SPDX-License-Identifier: MIT
#pragma once

// A large 24-bit BMP file of black pixels that takes no room on disk: its headers, then a hole
// as long as its rows.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "formats/bmp/bmp_writer.h"

namespace velmiro::testing {

inline void writeSparseBmp(const std::string& path, int width, int height) {
    std::vector<std::uint8_t> headers = encodeBmp(Picture(1, 1, 24));
    headers.resize(54);
    storeLittleEndian(headers.data() + 18, 4, std::uint32_t(width));
    storeLittleEndian(headers.data() + 22, 4, std::uint32_t(height));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(headers.data()), std::streamsize(headers.size()));
    const auto rowBytes = (std::uintmax_t(width) * 3 + 3) / 4 * 4;
    std::filesystem::resize_file(path, 54 + rowBytes * std::uintmax_t(height));
}

}  // namespace velmiro::testing
