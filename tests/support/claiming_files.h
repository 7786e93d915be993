// SPDX-License-Identifier: MIT
#pragma once

// Small files that claim more than they hold, built byte by byte: each says how large its
// pictures are, and holds a pixel or none of them.

#include <cstdint>
#include <string>
#include <vector>

#include "base/little_endian.h"

namespace velmiro::testing {

struct GifPicture {
    int left, top, width, height;
};

// A GIF of a `width` × `height` screen, its pictures each one pixel of LZW data whatever
// size they claim (the rest missing), their disposal "leave as is".
inline std::vector<std::uint8_t> claimingGif(int width, int height,
                                             const std::vector<GifPicture>& pictures) {
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    auto u16 = [&](int v) { appendLittleEndian(out, 2, std::uint32_t(v)); };
    auto bytes = [&](std::initializer_list<std::uint8_t> b) { out.insert(out.end(), b); };
    u16(width), u16(height);
    bytes({0xF0, 0, 0, 0, 0, 0, 255, 255, 255});  // a table of black and white
    if (pictures.size() > 1)
        bytes(
            {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    for (const GifPicture& p : pictures) {
        bytes({0x21, 0xF9, 4, 0x04, 10, 0, 0, 0});
        out.push_back(0x2C);
        u16(p.left), u16(p.top), u16(p.width), u16(p.height);
        bytes({0, 2, 2, 0x44, 0x01, 0});  // clear, index 0, end
    }
    out.push_back(0x3B);
    return out;
}

// A little-endian TIFF of `pages` grey pages, each claiming `width` × `height` pixels in one
// uncompressed strip of a single byte.
inline std::vector<std::uint8_t> claimingTiff(int pages, std::uint32_t width,
                                              std::uint32_t height) {
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](std::uint32_t v) { appendLittleEndian(out, 2, v); };
    auto u32 = [&](std::uint32_t v) { appendLittleEndian(out, 4, v); };
    constexpr std::uint32_t kEntries = 9, kDirectory = 2 + 12 * kEntries + 4;
    for (int page = 0; page < pages; ++page) {
        const auto data = std::uint32_t(out.size()) + kDirectory;
        const std::uint32_t next = page + 1 == pages ? 0 : data + 2;
        const std::uint32_t entries[kEntries][3] = {
            {256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1}, {262, 3, 1},
            {273, 4, data},  {277, 3, 1},      {278, 4, height}, {279, 4, 1},
        };
        u16(kEntries);
        for (const auto& e : entries) {
            u16(e[0]), u16(e[1]), u32(1);
            if (e[1] == 3)
                u16(e[2]), u16(0);
            else
                u32(e[2]);
        }
        u32(next);
        u16(std::uint32_t(page));
    }
    return out;
}

inline std::vector<std::uint8_t> bytesOfText(const std::string& text) {
    return {text.begin(), text.end()};
}

// `jpeg` with its frame header's size changed to `width` × `height`.
inline std::vector<std::uint8_t> withJpegSize(std::vector<std::uint8_t> jpeg, int width,
                                              int height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = std::uint8_t(height >> 8), jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8), jpeg[i + 8] = std::uint8_t(width);
            break;
        }
    return jpeg;
}

}  // namespace velmiro::testing
