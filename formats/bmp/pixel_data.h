// SPDX-License-Identifier: MIT
#pragma once

// Inside the reader: a file's pixel data, held in memory or read as a decoder takes it, so that
// reading ends where the picture ends however long the file goes on.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/input_file.h"
#include "base/large_buffer.h"

namespace velmiro::bmp {

class PixelData {
  public:
    // The bytes from the pixel data's start to the file's end, all in memory.
    explicit PixelData(std::span<const std::uint8_t> bytes) : held_(bytes) {}
    // Bytes read from `input` on demand and appended to `file`, which holds the file from its
    // first byte; the pixel data starts at `offset`.
    PixelData(InputFile& input, ByteBuffer& file, std::size_t offset);
    PixelData(const PixelData&) = delete;
    PixelData& operator=(const PixelData&) = delete;

    // Up to `count` bytes from the current position, fewer where the data ends first. The span
    // lasts until the next call.
    std::span<const std::uint8_t> peek(std::size_t count);
    // The next `count` bytes; a read error where the data ends first.
    std::span<const std::uint8_t> take(std::size_t count);
    std::uint8_t u8() { return take(1)[0]; }
    // Whether `count` more bytes are there.
    bool has(std::size_t count) { return peek(count).size() == count; }
    // The bytes taken so far.
    std::size_t position() const { return position_; }

  private:
    // Makes the bytes up to `end` (counted from the pixel data's start) available, if there are
    // that many.
    void fill(std::size_t end);

    std::span<const std::uint8_t> held_;
    InputFile* input_ = nullptr;
    ByteBuffer* file_ = nullptr;
    std::size_t offset_ = 0;
    bool ended_ = false;
    std::size_t position_ = 0;
};

// How many bytes from the current position the embedded file takes: up to the end of a PNG
// file's IEND chunk, or of a JPEG file's end-of-image marker. A read error where the data ends
// before; "invalid" for data that isn't such a file. The position stays.
std::size_t embeddedPngLength(PixelData& data);
std::size_t embeddedJpegLength(PixelData& data);

}  // namespace velmiro::bmp
