// SPDX-License-Identifier: MIT
#include "formats/bmp/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/band_sizes.h"
#include "base/error.h"
#include "base/input_file.h"
#include "base/little_endian.h"
#include "base/memory_left.h"
#include "formats/bmp/bmp_config.h"
#include "formats/bmp/bmp_format.h"
#include "formats/bmp/pixel_data.h"

namespace velmiro {
namespace {

using bmp::BmpConfig;
using bmp::ByteReader;
using bmp::checkMemoryFor;
using bmp::Coding;
using bmp::Compression;
using bmp::decodeConfig;
using bmp::failInvalid;
using bmp::failRead;
using bmp::PixelData;

Picture decodeUncompressed(const BmpConfig& config, std::span<const std::uint8_t> data) {
    const std::size_t stride = paddedBytesPerRow(config.width, config.bitsPerPixel);
    const std::size_t rowBytes = pixelBytesPerRow(config.width, config.bitsPerPixel);
    bmp::requireRows(config, data, stride, rowBytes);

    // Only the pixel bytes are taken, so the picture's row padding stays zero.
    Picture picture = config.emptyPicture();
    for (int stored = 0; stored < config.height; ++stored) {
        const std::size_t start = static_cast<std::size_t>(stored) * stride;
        std::copy_n(data.data() + start, rowBytes, picture.row(config.rowOf(stored)));
    }
    return picture;
}

// The bytes of every stored row, with the last row's padding.
std::size_t storedRowBytes(const BmpConfig& config, int bits) {
    return paddedBytesPerRow(config.width, bits) * static_cast<std::size_t>(config.height);
}

Picture decodePixels(const BmpConfig& config, PixelData& data) {
    checkMemoryFor(config.width, config.height, config.bitsPerPixel);
    switch (config.coding) {
        case Coding::Rows:
            return decodeUncompressed(config, data.peek(storedRowBytes(config, config.storedBits)));
        case Coding::WideRows:
            return bmp::decodeWideRows(config,
                                       data.peek(storedRowBytes(config, config.storedBits)));
        case Coding::RunLength:
            return bmp::decodeRunLength(config, data);
        case Coding::Huffman1D:
            return bmp::decodeHuffman1D(config, data);
        case Coding::EmbeddedJpeg:
            return bmp::decodeEmbeddedJpeg(config, data);
        case Coding::EmbeddedPng:
            return bmp::decodeEmbeddedPng(config, data);
    }
    failInvalid();
}

// Where an embedded profile lies in the file, checked against what the file holds.
std::span<const std::uint8_t> profileIn(const BmpConfig& config,
                                        std::span<const std::uint8_t> file) {
    if (config.profileOffset > file.size() ||
        config.profileSize > file.size() - config.profileOffset)
        failRead();
    return file.subspan(config.profileOffset, config.profileSize);
}

BmpLayout layoutOf(const BmpConfig& config) {
    BmpLayout layout;
    layout.format.width = config.width;
    layout.format.height = config.height;
    layout.format.bitsPerPixel = config.bitsPerPixel;
    layout.format.palette = config.colourTable;
    layout.format.masks = config.masks;
    layout.format.resolution = config.resolution;
    // A profile is read from wherever the file keeps it, so such files are read whole.
    layout.storedAsRows = config.coding == Coding::Rows && config.profileSize == 0;
    layout.topDown = config.topDown;
    layout.pixelDataOffset = config.pixelDataOffset;
    return layout;
}

}  // namespace

Picture decodeBmp(std::span<const std::uint8_t> file) {
    if (file.empty()) return Picture();
    const BmpConfig config = decodeConfig(file);
    PixelData data(config.pixelDataOffset <= file.size() ? file.subspan(config.pixelDataOffset)
                                                         : std::span<const std::uint8_t>());
    Picture picture = decodePixels(config, data);
    if (config.profileSize > 0)
        bmp::applyColourProfile(picture, profileIn(config, file), config.profileIntent);
    return picture;
}

std::optional<BmpLayout> readBmpLayout(InputFile& input, ByteBuffer& prefix) {
    // Anything but a bitmap is refused on its first bytes, without reading the rest.
    input.readUpTo(prefix, bmp::kFileHeaderSize);
    if (prefix.empty()) return std::nullopt;
    if (prefix.size() == bmp::kFileHeaderSize && (prefix[0] != 'B' || prefix[1] != 'M'))
        failInvalid();
    input.readUpTo(prefix, bmp::kLongestHeaders);
    return layoutOf(decodeConfig(prefix));
}

Picture readBmp(InputFile& input) {
    ByteBuffer prefix;
    const std::optional<BmpLayout> layout = readBmpLayout(input, prefix);
    if (!layout) return Picture();
    return readBmpPixels(input, std::move(prefix), *layout);
}

Picture readBmpPixels(InputFile& input, ByteBuffer prefix, const BmpLayout& layout) {
    if (!layout.storedAsRows) {
        // The decoder takes the bytes it decodes, and reading ends where the picture ends: a
        // file may go on far past it.
        const BmpConfig config = decodeConfig(prefix);
        PixelData data(input, prefix, config.pixelDataOffset);
        Picture picture = decodePixels(config, data);
        if (config.profileSize > 0) {
            // Wherever the file keeps it, before the pixels or after them.
            input.readUpTo(prefix,
                           config.profileOffset + std::min(config.profileSize, bmp::kMaxFileBytes));
            bmp::applyColourProfile(picture, profileIn(config, prefix), config.profileIntent);
        }
        return picture;
    }
    // Uncompressed rows are read straight into the picture's rows, a band at a time. A file
    // known to be too short is refused before the picture is made.
    if (input.isRegularFile() && std::max(input.sizeHint(), prefix.size()) < layout.rowsEnd())
        failRead();
    checkMemoryFor(layout.format.width, layout.format.height, layout.format.bitsPerPixel);
    Picture picture(layout.format);
    StoredRows stored(input, std::move(prefix), layout);
    const int height = picture.height();
    const std::size_t stride = picture.bytesPerRow();
    // Narrow bottom-up rows are read in the file's order into the band's place in one piece,
    // and then put in the picture's order there, while they are in the cache.
    constexpr std::size_t kNarrowStride = 1024;
    const bool reverseInPlace = !layout.topDown && stride < kNarrowStride;
    const int bandRows =
        reverseInPlace ? static_cast<int>(bands::kReversedBytes / stride) : bands::kReadRows;
    std::vector<std::uint8_t*> band;
    for (int first = 0; first < height; first += bandRows) {
        const int count = std::min(bandRows, height - first);
        band.clear();
        if (reverseInPlace) {
            std::uint8_t* start = picture.row(height - first - count);
            stored.readBlock(start, static_cast<std::size_t>(count));
            for (int r = 0; r < count / 2; ++r)
                std::swap_ranges(start + std::size_t(r) * stride,
                                 start + std::size_t(r + 1) * stride,
                                 start + std::size_t(count - 1 - r) * stride);
            continue;
        }
        for (int s = first; s < first + count; ++s)
            band.push_back(picture.row(layout.topDown ? s : height - 1 - s));
        stored.read(band);
    }
    return picture;
}

Picture readBmpFile(const std::string& path, InputFile::Accept accept) {
    InputFile input(path, accept);
    return readBmp(input);
}

}  // namespace velmiro
