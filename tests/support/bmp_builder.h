// SPDX-License-Identifier: MIT
#pragma once

// Builds BMP files byte by byte for tests, field by field as they stand in a file.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/little_endian.h"
#include "picture/colour.h"

namespace velmiro::testing {

struct BmpBuilder {
    std::string signature = "BM";
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::int32_t xPixelsPerMetre = 2835;
    std::int32_t yPixelsPerMetre = 2835;
    std::optional<std::uint32_t> coloursUsed;  // the palette's length unless given
    // Masks go inside a header of 52 bytes or more, after a smaller one.
    std::vector<std::uint32_t> masks;
    std::vector<ColourValue> palette;     // 3-byte entries with the 12-byte header, else 4
    std::size_t gap = 0;                  // bytes between the colour table and the pixel data
    std::optional<std::uint32_t> offset;  // the pixel-data offset field, if not the true one
    std::vector<std::uint8_t> pixels;
    // Fields of a long header written over what the builder puts there, by their offset in
    // the header (a version-5 header's colour space at 56, its profile's place at 112).
    std::vector<std::pair<std::size_t, std::uint32_t>> headerFields;
    std::vector<std::uint8_t> trailer;  // bytes after the pixel data

    std::vector<std::uint8_t> build() const {
        std::vector<std::uint8_t> out;
        auto u16 = [&](std::uint32_t v) { appendLittleEndian(out, 2, v); };
        auto u32 = [&](std::uint32_t v) { appendLittleEndian(out, 4, v); };
        const bool core = headerSize == 12;
        const std::size_t maskBytes = headerSize >= 52 ? 0 : masks.size() * 4;
        const std::size_t tableBytes = palette.size() * (core ? 3 : 4);
        const std::size_t trueOffset = 14 + headerSize + maskBytes + tableBytes + gap;
        out.insert(out.end(), signature.begin(), signature.end());
        u32(static_cast<std::uint32_t>(trueOffset + pixels.size()));
        u32(0);
        u32(offset.value_or(static_cast<std::uint32_t>(trueOffset)));
        const std::size_t headerStart = out.size();
        u32(headerSize);
        if (core) {
            u16(static_cast<std::uint32_t>(width));
            u16(static_cast<std::uint32_t>(height));
            u16(planes);
            u16(bits);
        } else {
            u32(static_cast<std::uint32_t>(width));
            u32(static_cast<std::uint32_t>(height));
            u16(planes);
            u16(bits);
            u32(compression);
            u32(static_cast<std::uint32_t>(pixels.size()));
            u32(static_cast<std::uint32_t>(xPixelsPerMetre));
            u32(static_cast<std::uint32_t>(yPixelsPerMetre));
            u32(coloursUsed.value_or(static_cast<std::uint32_t>(palette.size())));
            u32(0);
            if (headerSize >= 52)
                for (std::uint32_t m : masks) u32(m);
            out.resize(headerStart + headerSize, 0);
            for (const auto& [at, value] : headerFields)
                storeLittleEndian(out.data() + headerStart + at, 4, value);
            if (headerSize < 52)
                for (std::uint32_t m : masks) u32(m);
        }
        for (ColourValue c : palette) {
            out.push_back(std::uint8_t(c >> 16));
            out.push_back(std::uint8_t(c >> 8));
            out.push_back(std::uint8_t(c));
            if (!core) out.push_back(0);
        }
        out.resize(out.size() + gap, 0xEE);
        out.insert(out.end(), pixels.begin(), pixels.end());
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }
};

}  // namespace velmiro::testing
