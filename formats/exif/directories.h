// SPDX-License-Identifier: MIT
#pragma once

// A photo's EXIF tags as TIFF directories: read from an EXIF block (a JPEG's APP1, a PNG's
// eXIf, a WebP's EXIF chunk) or from a TIFF file's own directories, and written as either.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "formats/exif/byte_order.h"

namespace velmiro::exif {

inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kExifDirectory = 34665;
inline constexpr std::uint16_t kGpsDirectory = 34853;

// One directory entry: `count` values of `type`, their bytes in the directories' order.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;
};

// What a photo carries: the main directory's tags that are about the photo rather than how
// its pixels are stored, and the EXIF and GPS directories, each in order of its tags.
struct Directories {
    ByteOrder order = ByteOrder::Little;
    std::vector<Entry> photo;
    std::vector<Entry> exif;
    std::vector<Entry> gps;
    bool empty() const { return photo.empty() && exif.empty() && gps.empty(); }
};

// The main directory's tags kept as the photo's: ImageDescription, Make, Model, Orientation,
// Software, DateTime, Artist and Copyright.
bool isPhotoTag(std::uint16_t tag);

// Fills `to` with the bytes at `offset`; false where there are fewer.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> to)>;

// The directories of a TIFF file (BigTIFF when `big`) whose main directory is at `offset`.
// Entries that can't be read are left out; pointers to other directories are too.
Directories readTiffDirectories(const ReadAt& read, ByteOrder order, bool big,
                                std::uint64_t offset);

// The directories of an EXIF block; nullopt for a block that isn't a TIFF structure.
std::optional<Directories> parseBlock(std::span<const std::uint8_t> block);
// An EXIF block holding the directories, in their byte order.
std::vector<std::uint8_t> makeBlock(const Directories& directories);

// The EXIF block an item or box of an ISO base media file holds (HEIF's, JPEG XL's): what
// follows the big-endian offset of its TIFF header, counted from the offset's end; empty
// where the offset points past the data.
std::vector<std::uint8_t> blockAfterHeaderOffset(std::span<const std::uint8_t> data);

// The Orientation the main directory gives (1 to 8); nullopt where it gives none or another.
std::optional<std::uint16_t> orientationOf(const Directories& directories);

// The Orientation an EXIF block's main directory gives, 1 (upright) where it gives none.
std::uint16_t orientationIn(std::span<const std::uint8_t> block);

// Sets the main directory's Orientation in `block`, where it has one, to `value` (1 for
// upright, once a reader has turned the pixels as it said).
void setOrientation(std::span<std::uint8_t> block, std::uint16_t value);

// The EXIF and GPS directories laid out from `at` (an even offset) in a TIFF file of `order`,
// with where each begins (0 for one that is empty).
struct LaidOut {
    std::vector<std::uint8_t> bytes;
    std::uint32_t exifAt = 0, gpsAt = 0;
};
LaidOut layOutSubdirectories(const Directories& directories, ByteOrder order, std::uint32_t at);

}  // namespace velmiro::exif
