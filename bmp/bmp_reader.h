// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/input_file.h"
#include "picture/picture.h"

namespace velmiro {

// Decodes a whole BMP file held in memory. An empty file is an empty picture. Throws Error
// with "ビットマップ画像が無効です" for a file that can't describe a picture and
// "ストリームからの読み取りエラー" for one that ends too early.
Picture decodeBmp(std::span<const std::uint8_t> file);

// Reads and decodes a BMP file, taking only the bytes its picture needs.
Picture readBmp(InputFile& input);

// Opens and reads the BMP file at `path` (UTF-8). Throws Error with
// "ファイル <path> は開けません。 <reason> " when it can't be opened.
Picture readBmpFile(const std::string& path,
                    InputFile::Accept accept = InputFile::Accept::RegularFilesOnly);

}  // namespace velmiro
