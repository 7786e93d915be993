// SPDX-License-Identifier: MIT
#pragma once

// Inside the reader: the headers decoded into a checked config, and what each pixel decoder
// shares.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "formats/bmp/bmp_format.h"
#include "picture/picture.h"

namespace velmiro::bmp {

[[noreturn]] inline void failInvalid() {
    throw Error(Problem::InvalidPicture);
}
[[noreturn]] inline void failRead() {
    throw Error(Problem::ReadError);
}

// Little-endian fields in order; running past the end is a read error.
class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    std::span<const std::uint8_t> take(std::size_t count) {
        if (count > remaining()) failRead();
        const auto taken = bytes_.subspan(position_, count);
        position_ += count;
        return taken;
    }
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(loadLittleEndian(take(2).data(), 2)); }
    std::uint32_t u32() { return loadLittleEndian(take(4).data(), 4); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// How the pixel data is coded.
enum class Coding {
    Rows,          // uncompressed rows in the picture's own form
    WideRows,      // uncompressed rows of a depth the picture holds in another (2 and 64 bits)
    RunLength,     // RLE8, RLE4 and OS/2's RLE24
    Huffman1D,     // OS/2's 1-bit modified Huffman (fax) coding
    EmbeddedJpeg,  // a whole JPEG file
    EmbeddedPng,   // a whole PNG file
};

// What the headers say, checked: everything needed to decode the pixel data.
struct BmpConfig {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int storedBits = 0;    // bits a pixel in the file
    int bitsPerPixel = 0;  // bits a pixel in the picture
    Compression compression = Compression::Rgb;
    Coding coding = Coding::Rows;
    ChannelMasks masks;
    std::vector<ColourValue> colourTable;
    Resolution resolution;
    std::size_t pixelDataOffset = 0;
    // An ICC profile embedded in the file, by its offset in the file and its size.
    std::size_t profileOffset = 0;
    std::size_t profileSize = 0;
    std::uint32_t profileIntent = 0;  // the header's LCS_GM_* rendering intent

    Picture emptyPicture() const {
        Picture picture(width, height, bitsPerPixel, colourTable, masks);
        picture.setResolution(resolution);
        return picture;
    }
    // The picture row that the stored row (counted from the first in the file) shows.
    int rowOf(std::int64_t storedRow) const {
        return static_cast<int>(topDown ? storedRow : height - 1 - storedRow);
    }
};

// Checks that `data` holds every stored row of `stride` bytes; the last row's padding may be
// missing, anything else missing is a truncated file.
inline void requireRows(const BmpConfig& config, std::span<const std::uint8_t> data,
                        std::size_t stride, std::size_t rowBytes) {
    if (data.size() < stride * static_cast<std::size_t>(config.height - 1) + rowBytes) failRead();
}

// Decodes and checks the headers at the start of `file` (the file's first bytes, at least all
// its headers where it has them).
BmpConfig decodeConfig(std::span<const std::uint8_t> file);

// A picture is refused before anything is allocated when it and the bytes it is read from
// (and, in the window, its converted copy) can't be held at once.
void checkMemoryFor(int width, int height, int bitsPerPixel);

class PixelData;

// The pixel decoders: uncompressed rows are given the bytes of every stored row (or as many as
// the file has); the others take from the pixel data what they decode, and no more.
Picture decodeWideRows(const BmpConfig& config, std::span<const std::uint8_t> data);
Picture decodeRunLength(const BmpConfig& config, PixelData& data);
// How many bytes of the pixel data `data` (all of it, to the file's end) the runs take, checked
// as decodeRunLength checks them.
std::size_t runLengthBytes(const BmpConfig& config, std::span<const std::uint8_t> data);

// The runs' walk of runLengthBytes over pixel data given in pieces, each from where the walk
// before stopped: a file copied as it is stored is checked as it is read.
class RunLengthWalk {
  public:
    // A code's largest size: 255 literal pixels of 3 bytes, padded, after its two.
    static constexpr std::size_t kLongestCode = 2 + 255 * 3 + 1;
    explicit RunLengthWalk(const BmpConfig& config) : config_(config) {}
    // Walks `data`'s codes, the last one whole only where `last` (the data ends there); a
    // read error where they end before the runs do. Whether they have ended.
    bool walk(std::span<const std::uint8_t> data, bool last);
    // The bytes walked.
    std::size_t position() const { return position_; }

  private:
    const BmpConfig& config_;
    std::size_t position_ = 0;
    std::int64_t stored_ = 0;
};
Picture decodeHuffman1D(const BmpConfig& config, PixelData& data);
Picture decodeEmbeddedJpeg(const BmpConfig& config, PixelData& data);
Picture decodeEmbeddedPng(const BmpConfig& config, PixelData& data);

// Transforms the picture's colours from the ICC profile's to sRGB.
void applyColourProfile(Picture& picture, std::span<const std::uint8_t> profile,
                        std::uint32_t headerIntent);

}  // namespace velmiro::bmp
