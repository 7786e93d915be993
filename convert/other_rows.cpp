// SPDX-License-Identifier: MIT
#include "convert/other_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/little_endian.h"

namespace velmiro {

// Each pixel's first three 16-bit samples are read in memory order blue, green, red and in the
// machine's own byte order, converted by convertWideColour and written back; a fourth sample is
// never copied, so it is kept. With 16-bit channels the largest product, 100 × 65,535 = 6,553,500,
// still fits in 32 bits.
void convertWideRows(std::uint8_t* first, std::size_t stride, std::size_t width, std::size_t rows,
                     int samplesPerPixel, Method method, int t) {
    t = std::clamp(t, 0, 100);
    const auto step = static_cast<std::size_t>(samplesPerPixel);
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* row = first + y * stride;
        for (std::size_t x = 0; x < width; ++x) {
            // Samples may sit at any even offset: copied, not cast.
            std::uint16_t s[3];
            // A pixel is `step` samples of 2 bytes, so with 4 samples pixel 3 starts at byte 24.
            std::memcpy(s, row + x * step * 2, sizeof s);
            const WideColour c = convertWideColour({s[2], s[1], s[0]}, method, t);
            const std::uint16_t out[3] = {static_cast<std::uint16_t>(c.blue),
                                          static_cast<std::uint16_t>(c.green),
                                          static_cast<std::uint16_t>(c.red)};
            std::memcpy(row + x * step * 2, out, sizeof out);
        }
    }
}

void convertMaskedRows(std::uint8_t* first, std::size_t stride, std::size_t width, std::size_t rows,
                       int bitsPerPixel, const ChannelMasks& masks, Method method, int t) {
    t = std::clamp(t, 0, 100);
    const int bytes = bitsPerPixel / 8;
    auto convertOne = [&](std::uint32_t value) {
        return encodeMasked(value, convertColour(decodeMasked(value, masks), method, t), masks);
    };
    // A 16-bit pixel's result depends on its 16 bits alone: for a picture of many pixels all
    // 65,536 are mapped once.
    std::vector<std::uint16_t> table;
    // A table of results is built only for 2-byte pixels in a picture of at least 65,536 pixels;
    // every other picture, and all 32-bit pixels, are converted pixel by pixel through convertOne.
    if (bytes == 2 && width * rows >= 65536) {
        table.resize(65536);
        for (std::uint32_t value = 0; value < 65536; ++value)
            table[value] = static_cast<std::uint16_t>(convertOne(value));
    }
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* p = first + y * stride;
        for (std::size_t x = 0; x < width; ++x, p += bytes) {
            const std::uint32_t value = loadLittleEndian(p, bytes);
            // With a table, `value` holds two bytes and so is below 65,536, a valid index.
            storeLittleEndian(p, bytes, table.empty() ? convertOne(value) : table[value]);
        }
    }
}

}  // namespace velmiro
