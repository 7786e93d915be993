// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "base/save_file.h"
#include "picture/picture.h"

namespace velmiro {

// Writes the picture as a BMP file in its own format: 24 bits with the 40-byte header and no
// colour table; palette pictures with their colour table; 16 and 32 bits with bit-field masks
// where they aren't the default ones. Rows go bottom-up. An empty picture writes nothing.
void encodeBmp(const Picture& picture, ByteSink& sink);
// The headers and colour table that come before the pixel rows, which follow bottom row first,
// each bytesPerRow() long. Nothing for an empty picture.
std::vector<std::uint8_t> encodeBmpHeaders(const PictureFormat& format);
std::vector<std::uint8_t> encodeBmp(const Picture& picture);

// Saves the picture at `path` (UTF-8) by the save rules of saveFile.
void writeBmpFile(const Picture& picture, const std::string& path,
                  SpecialFiles special = SpecialFiles::Stream);

}  // namespace velmiro
