// SPDX-License-Identifier: MIT
#include "convert/red_cyan.h"

#include <algorithm>
#include <array>
#include <vector>

#include "convert/row_converters.h"

namespace velmiro {
namespace {

// A palette picture's pixels show colour-table entries: converting the entries converts every
// pixel exactly, and keeps the indices. Indices beyond the table show black, which every
// method keeps black.
void convertColourTable(Picture& picture, Method method, int t) {
    std::vector<ColourValue> table = picture.colourTable();
    for (ColourValue& entry : table) entry = convertColour(entry, method, t);
    picture.setColourTable(std::move(table));
}

// A 16-bit pixel's result depends on its 16 bits alone: map all 65,536 values once.
void convert16BitPicture(Picture& picture, Method method, int t) {
    std::vector<std::uint16_t> table(65536);
    Picture one(1, 1, 16, {}, picture.masks());
    for (std::uint32_t value = 0; value < 65536; ++value) {
        one.row(0)[0] = static_cast<std::uint8_t>(value);
        one.row(0)[1] = static_cast<std::uint8_t>(value >> 8);
        one.setPixel(0, 0, convertColour(one.pixel(0, 0), method, t));
        table[value] = static_cast<std::uint16_t>(one.row(0)[0] | (one.row(0)[1] << 8));
    }
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += 2) {
            const std::uint16_t converted = table[p[0] | (p[1] << 8)];
            p[0] = static_cast<std::uint8_t>(converted);
            p[1] = static_cast<std::uint8_t>(converted >> 8);
        }
    }
}

void convertByteRows(Picture& picture, Method method, int t, int bytesPerPixel) {
    const ConversionTables tables(method, t);
    const RowConverter converter = selectRowConverter(method, bytesPerPixel);
    for (int y = 0; y < picture.height(); ++y)
        converter(picture.row(y), static_cast<std::size_t>(picture.width()), tables);
}

}  // namespace

void convertPixelByPixel(Picture& picture, Method method, int t) {
    t = std::clamp(t, 0, 100);
    if (picture.hasColourTable()) return convertColourTable(picture, method, t);
    const int w = picture.width();
    const int h = picture.height();
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j)
            picture.setPixel(i, j, convertColour(picture.pixel(i, j), method, t));
}

void convertPicture(Picture& picture, Method method, int t) {
    t = std::clamp(t, 0, 100);
    if (picture.isEmpty()) return;
    switch (picture.bitsPerPixel()) {
        case 1:
        case 4:
        case 8:
            convertColourTable(picture, method, t);
            return;
        case 16:
            // Below 65,536 pixels, building the table costs more than it saves.
            if (std::int64_t{picture.width()} * picture.height() < 65536)
                convertPixelByPixel(picture, method, t);
            else
                convert16BitPicture(picture, method, t);
            return;
        case 24:
            convertByteRows(picture, method, t, 3);
            return;
        default:
            if (picture.masks().hasByteChannels())
                convertByteRows(picture, method, t, 4);
            else
                convertPixelByPixel(picture, method, t);
            return;
    }
}

}  // namespace velmiro
