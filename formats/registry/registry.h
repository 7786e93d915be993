// SPDX-License-Identifier: MIT
#pragma once

// The formats this program reads and writes, picked by a file's first bytes when reading and
// by a name or word when writing.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "formats/codecs/file_format.h"
#include "formats/raster/raster.h"

namespace velmiro {

// "bmp", "png", "jpeg", "tiff", "webp", "pbm", "pgm", "ppm", "pam", "gif", "heif", "avif",
// "jxl".
std::string_view nameOf(FileFormat format);
// The format a word names: a name above, "jpg" or "tif", in any case.
std::optional<FileFormat> formatNamed(std::string_view word);
// The format a file name's extension names.
std::optional<FileFormat> formatForFileName(std::string_view path);
// The extension a file of the format is given, without its dot.
std::string_view extensionOf(FileFormat format);
// Whether this build reads and writes the format (a build without the codec libraries has BMP
// alone).
bool isBuiltIn(FileFormat format);
// The formats this build reads, in the registry's order.
std::vector<FileFormat> builtInFormats();
// Whether the format's files hold many pictures.
bool holdsManyPictures(FileFormat format);

// The format whose files begin with these bytes (the first 16 or all of a shorter file).
std::optional<FileFormat> formatOfContent(std::span<const std::uint8_t> firstBytes);

// Picture formats this program knows by their first bytes but doesn't read: a file of one is
// refused as what it is, not as a damaged picture.
enum class ForeignFormat {
    Photoshop,
    Jpeg2000,
    OpenExr,
    Icon,
    Targa,
    Svg,
    Pdf,
};
// The foreign format whose files begin with `firstBytes` (as many as a file gives, up to 512)
// and end with `lastBytes` (its last 18, where they are known).
std::optional<ForeignFormat> foreignFormatOf(std::span<const std::uint8_t> firstBytes,
                                             std::span<const std::uint8_t> lastBytes);

// Opens `input` by its first bytes. Throws Error for an empty file, a file of no format read
// here (FormatNotRead where its first bytes tell a foreign format), and whatever the format's
// reader finds wrong.
struct OpenedSource {
    FileFormat format;
    std::unique_ptr<RowSource> rows;
};
OpenedSource openRowSource(InputFile& input, const ReadSettings& settings = {});

// Opens a JPEG file held in memory, which must outlive the source (an EXIF thumbnail); throws
// Error as openRowSource does, and for any other format.
std::unique_ptr<RowSource> openJpegInMemory(std::span<const std::uint8_t> file);

// A sink writing the format's file to `out`.
std::unique_ptr<RowSink> makeRowSink(FileFormat format, ByteSink& out,
                                     const WriteSettings& settings);

}  // namespace velmiro
