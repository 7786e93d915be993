// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "picture/picture.h"

namespace velmiro {

// Decodes a whole BMP file held in memory. An empty file is an empty picture. Throws Error:
// InvalidPicture for a file that can't describe a picture, ReadError for one that ends too
// early.
Picture decodeBmp(std::span<const std::uint8_t> file);

// Reads and decodes a BMP file, taking only the bytes its picture needs. Uncompressed rows go
// straight from the file into the picture's rows. The window's load; the row source reads
// the files it can't stream by it too.
Picture readBmp(InputFile& input);

// Where the pixels of a BMP file lie, as its headers say.
struct BmpLayout {
    PictureFormat format;
    bool storedAsRows = false;  // uncompressed: each stored row is a picture row as it is held
    bool topDown = false;       // stored top row first, else bottom row first
    std::size_t pixelDataOffset = 0;

    // Where the last stored row's pixels end in the file, for rows stored uncompressed; its
    // padding may be missing.
    std::size_t rowsEnd() const {
        return pixelDataOffset +
               format.bytesPerRow() * static_cast<std::size_t>(format.height - 1) +
               pixelBytesPerRow(format.width, format.bitsPerPixel);
    }
};

// Reads and checks a file's headers from `input` into `prefix`, which may then hold the first
// pixel bytes too. nullopt for an empty file.
std::optional<BmpLayout> readBmpLayout(InputFile& input, ByteBuffer& prefix);

// The stored rows of an uncompressed file, in their order, after readBmpLayout.
class StoredRows {
  public:
    StoredRows(InputFile& input, ByteBuffer prefix, const BmpLayout& layout);
    // Reads the next stored rows, a whole padded row into each, with zero padding; throws the
    // read error for a file that ends early.
    void read(std::span<std::uint8_t* const> rows);
    // Reads the next `count` stored rows into one block, each `stride` bytes after the last.
    void readBlock(std::uint8_t* first, std::size_t count);

  private:
    // Counts off `count` rows; whether they include the last.
    bool takeRows(std::size_t count);
    void checkRead(std::size_t got, std::size_t wanted, bool holdsTheLast) const;

    InputFile& input_;
    ByteBuffer prefix_;
    std::size_t next_;  // the next byte of the prefix to use
    std::size_t stride_;
    std::size_t rowsLeft_;
    std::size_t pixelBytesPerRow_;
    std::vector<std::span<std::uint8_t>> pieces_;
};

// Reads the pixels after readBmpLayout.
Picture readBmpPixels(InputFile& input, ByteBuffer prefix, const BmpLayout& layout);

// Opens and reads the BMP file at `path` (UTF-8). Throws Error CannotOpen (or NotARegularFile)
// when it can't be opened.
Picture readBmpFile(const std::string& path,
                    InputFile::Accept accept = InputFile::Accept::RegularFilesOnly);

}  // namespace velmiro
