// SPDX-License-Identifier: MIT
#include "convert/red_cyan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/band_sizes.h"
#include "base/processors.h"
#include "convert/row_converters.h"

namespace velmiro {
namespace {

// A palette picture's pixels show colour-table entries: converting the entries converts every
// pixel exactly, and keeps the indices. Indices beyond the table show black, which every
// method keeps black.
void convertPaletteOf(Picture& picture, Method method, int t) {
    std::vector<ColourValue> table = picture.colourTable();
    convertColourTable(table, method, t);
    picture.setColourTable(std::move(table));
}

// Decodes one masked channel of every 16-bit value, by the value's bits under the mask.
std::vector<std::uint8_t> channelLevels(std::uint32_t mask) {
    const int width = std::popcount(mask);
    std::vector<std::uint8_t> levels(std::size_t{1} << width);
    const int shift = mask ? std::countr_zero(mask) : 0;
    for (std::uint32_t raw = 0; raw < levels.size(); ++raw)
        levels[raw] = static_cast<std::uint8_t>(readChannel(raw << shift, mask));
    return levels;
}

// A 16-bit pixel's result depends on its 16 bits alone: all 65,536 values are mapped once,
// channel by channel through small tables, as the pixel access would decode and encode them.
void convert16BitPicture(Picture& picture, Method method, int t) {
    const ChannelMasks& m = picture.masks();
    const auto red = channelLevels(m.red), green = channelLevels(m.green),
               blue = channelLevels(m.blue);
    std::array<std::uint16_t, 256> encodeRed{}, encodeGreen{}, encodeBlue{};
    for (std::uint32_t level = 0; level < 256; ++level) {
        encodeRed[level] = static_cast<std::uint16_t>(writeChannel(level, m.red));
        encodeGreen[level] = static_cast<std::uint16_t>(writeChannel(level, m.green));
        encodeBlue[level] = static_cast<std::uint16_t>(writeChannel(level, m.blue));
    }
    auto field = [](std::uint32_t value, std::uint32_t mask) {
        return mask ? (value & mask) >> std::countr_zero(mask) : 0;
    };
    const std::uint32_t kept = 0xFFFF & ~(m.red | m.green | m.blue);
    std::vector<std::uint16_t> table(65536);
    for (std::uint32_t value = 0; value < 65536; ++value) {
        const ColourValue c =
            convertColour(colourValue(red[field(value, m.red)], green[field(value, m.green)],
                                      blue[field(value, m.blue)]),
                          method, t);
        table[value] = static_cast<std::uint16_t>((value & kept) | encodeRed[redOf(c)] |
                                                  encodeGreen[greenOf(c)] | encodeBlue[blueOf(c)]);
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

void convertRowsHere(std::uint8_t* first, std::size_t stride, std::size_t width, std::size_t rows,
                     int bytesPerPixel, Method method, const ConversionTables& tables) {
    const auto bpp = static_cast<std::size_t>(bytesPerPixel);
    const std::size_t rowBytes = width * bpp;
    // Rows without padding are one run of pixels.
    if (stride == rowBytes)
        return selectRowConverter(method, bytesPerPixel)(first, width * rows, tables);
    // A 24-bit row of one pixel and its byte of padding is a 32-bit pixel whose fourth byte
    // is kept: the rows are one run of those.
    if (bytesPerPixel == 3 && width == 1 && stride == 4)
        return selectRowConverter(method, 4)(first, rows, tables);
    const RowConverter converter = selectRowConverter(method, bytesPerPixel);
    // Narrow rows are gathered into one run a band at a time, converted, and put back, so
    // that the vector converters get whole steps of pixels.
    constexpr std::size_t kNarrowRowBytes = 192;
    if (rowBytes < kNarrowRowBytes) {
        const std::size_t bandRows = bands::kGatheredBytes / rowBytes;
        std::array<std::uint8_t, bands::kGatheredBytes> band;
        for (std::size_t done = 0; done < rows; done += bandRows) {
            const std::size_t count = std::min(bandRows, rows - done);
            std::uint8_t* rowStart = first + done * stride;
            for (std::size_t r = 0; r < count; ++r)
                std::memcpy(band.data() + r * rowBytes, rowStart + r * stride, rowBytes);
            converter(band.data(), width * count, tables);
            for (std::size_t r = 0; r < count; ++r)
                std::memcpy(rowStart + r * stride, band.data() + r * rowBytes, rowBytes);
        }
        return;
    }
    for (std::size_t y = 0; y < rows; ++y) converter(first + y * stride, width, tables);
}

// Converts rows from `source` into `target`, a band at a time: each band is copied and then
// converted while it is in the cache, so that memory is read and written once.
void convertRowsInto(const std::uint8_t* source, std::uint8_t* target, std::size_t stride,
                     std::size_t width, std::size_t rows, int bytesPerPixel, Method method,
                     const ConversionTables& tables) {
    const std::size_t bandRows = std::max<std::size_t>(1, bands::kCopiedBytes / stride);
    for (std::size_t done = 0; done < rows; done += bandRows) {
        const std::size_t count = std::min(bandRows, rows - done);
        std::memcpy(target + done * stride, source + done * stride, count * stride);
        convertRowsHere(target + done * stride, stride, width, count, bytesPerPixel, method,
                        tables);
    }
}

// Runs convert(firstRow, rowCount) over all rows, shared out among the processors for a large
// picture (the conversion takes longer than the memory needs), whole rows each.
template <typename Convert>
void inShares(std::size_t rows, std::size_t stride, const Convert& convert) {
    const std::size_t byShare = rows * stride / bands::kBytesPerThread;
    const std::size_t shares = std::clamp<std::size_t>(byShare, 1, processorCount());
    const std::size_t rowsPerShare = (rows + shares - 1) / shares;
    std::vector<std::jthread> helpers;
    std::size_t handedOut = rowsPerShare;  // the first share is this thread's
    try {
        helpers.reserve(shares - 1);
        for (; handedOut < rows; handedOut += rowsPerShare) {
            const std::size_t count = std::min(rowsPerShare, rows - handedOut);
            helpers.emplace_back([&convert, handedOut, count] { convert(handedOut, count); });
        }
    } catch (...) {
        // No more threads (or no memory for one): the rest is converted here.
    }
    convert(0, std::min(rowsPerShare, rows));
    if (handedOut < rows) convert(handedOut, rows - handedOut);
}

void convertByteRows(Picture& picture, Method method, int t, int bytesPerPixel) {
    const auto width = static_cast<std::size_t>(picture.width());
    const auto rows = static_cast<std::size_t>(picture.height());
    const std::size_t stride = picture.bytesPerRow();
    if (!picture.sharesPixels())
        return convertRows(picture.row(0), stride, width, rows, bytesPerPixel, method, t);
    // Pixels held by another picture too are converted into a buffer of this picture's own
    // in one pass, instead of being copied first and then converted.
    Picture converted(picture.format());
    const ConversionTables tables(method, t);
    const std::uint8_t* source = std::as_const(picture).row(0);
    std::uint8_t* target = converted.row(0);
    inShares(rows, stride, [&](std::size_t from, std::size_t count) {
        convertRowsInto(source + from * stride, target + from * stride, stride, width, count,
                        bytesPerPixel, method, tables);
    });
    picture = std::move(converted);
}

}  // namespace

void convertColourTable(std::vector<ColourValue>& table, Method method, int t) {
    t = std::clamp(t, 0, 100);
    for (ColourValue& entry : table) entry = convertColour(entry, method, t);
}

void convertRows(std::uint8_t* first, std::size_t stride, std::size_t width, std::size_t rows,
                 int bytesPerPixel, Method method, int t) {
    if (rows == 0 || width == 0) return;
    const ConversionTables tables(method, std::clamp(t, 0, 100));
    inShares(rows, stride, [&](std::size_t from, std::size_t count) {
        convertRowsHere(first + from * stride, stride, width, count, bytesPerPixel, method, tables);
    });
}

void convertPixelByPixel(Picture& picture, Method method, int t) {
    t = std::clamp(t, 0, 100);
    if (picture.hasColourTable()) return convertPaletteOf(picture, method, t);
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
            convertPaletteOf(picture, method, t);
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
