// SPDX-License-Identifier: MIT
#include "formats/registry/registry.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/error.h"
#include "formats/bmp/bmp_format.h"
#include "formats/bmp/bmp_rows.h"
#if VELMIRO_EMBEDDED_FORMATS
#include "formats/jpeg/jpeg_rows.h"
#include "formats/png/png_rows.h"
#include "formats/tiff/tiff_rows.h"
#include "formats/webp/webp_rows.h"
#endif

namespace velmiro {
namespace {

using IsA = bool (*)(std::span<const std::uint8_t>);
using Open = std::unique_ptr<RowSource> (*)(InputFile&, ByteBuffer);
using Make = std::unique_ptr<RowSink> (*)(ByteSink&, const WriteSettings&);

// One row a format, as Go's image.RegisterFormat: its names, how its files begin, and its
// reader and writer where this build has them.
struct Registered {
    FileFormat format;
    std::string_view name;
    std::array<std::string_view, 2> extensions;
    bool manyPictures;
    IsA isA;
    Open open;
    Make make;
};

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

[[maybe_unused]] bool isJpegStart(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}
[[maybe_unused]] bool isTiffStart(std::span<const std::uint8_t> b) {
    return startsWith(b, std::string_view("II*\0", 4)) || startsWith(b, std::string_view("MM\0*", 4));
}
[[maybe_unused]] bool isWebpStart(std::span<const std::uint8_t> b) {
    return startsWith(b, "RIFF") && startsWith(b, "WEBP", 8);
}

std::unique_ptr<RowSink> makeBmp(ByteSink& out, const WriteSettings&) {
    return makeBmpSink(out);
}
#if VELMIRO_EMBEDDED_FORMATS
std::unique_ptr<RowSink> makePng(ByteSink& out, const WriteSettings&) {
    return makePngSink(out);
}
std::unique_ptr<RowSink> makeJpeg(ByteSink& out, const WriteSettings& settings) {
    return makeJpegSink(out, settings.quality);
}
std::unique_ptr<RowSink> makeTiff(ByteSink& out, const WriteSettings&) {
    return makeTiffSink(out);
}
std::unique_ptr<RowSink> makeWebp(ByteSink& out, const WriteSettings& settings) {
    return makeWebpSink(out, settings.quality, settings.lossless);
}
#endif

const std::array<Registered, 5> kFormats = {{
    {FileFormat::Bmp, "bmp", {"bmp", ""}, false, isBmp, openBmpRows, makeBmp},
#if VELMIRO_EMBEDDED_FORMATS
    {FileFormat::Png, "png", {"png", ""}, false, isPng, openPngRows, makePng},
    {FileFormat::Jpeg, "jpeg", {"jpg", "jpeg"}, false, isJpeg, openJpegRows, makeJpeg},
#else
    {FileFormat::Png, "png", {"png", ""}, false, isPng, nullptr, nullptr},
    {FileFormat::Jpeg, "jpeg", {"jpg", "jpeg"}, false, isJpegStart, nullptr, nullptr},
#endif
#if VELMIRO_EMBEDDED_FORMATS
    {FileFormat::Tiff, "tiff", {"tif", "tiff"}, true, isTiff, openTiffRows, makeTiff},
    {FileFormat::Webp, "webp", {"webp", ""}, true, isWebp, openWebpRows, makeWebp},
#else
    {FileFormat::Tiff, "tiff", {"tif", "tiff"}, true, isTiffStart, nullptr, nullptr},
    {FileFormat::Webp, "webp", {"webp", ""}, true, isWebpStart, nullptr, nullptr},
#endif
}};

const Registered& entryOf(FileFormat format) {
    return kFormats[static_cast<std::size_t>(format)];
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

std::string_view nameOf(FileFormat format) {
    return entryOf(format).name;
}

std::string_view extensionOf(FileFormat format) {
    return entryOf(format).extensions[0];
}

std::optional<FileFormat> formatNamed(std::string_view word) {
    const std::string lower = lowerCase(word);
    for (const Registered& entry : kFormats)
        if (lower == entry.name || lower == entry.extensions[0] ||
            (!entry.extensions[1].empty() && lower == entry.extensions[1]))
            return entry.format;
    return std::nullopt;
}

std::optional<FileFormat> formatForFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return formatNamed(name.substr(dot + 1));
}

bool isBuiltIn(FileFormat format) {
    return entryOf(format).open != nullptr;
}

bool holdsManyPictures(FileFormat format) {
    return entryOf(format).manyPictures;
}

std::optional<FileFormat> formatOfContent(std::span<const std::uint8_t> firstBytes) {
    for (const Registered& entry : kFormats)
        if (entry.isA(firstBytes)) return entry.format;
    return std::nullopt;
}

OpenedSource openRowSource(InputFile& input) {
    ByteBuffer prefix;
    input.readUpTo(prefix, 16);
    if (prefix.empty()) throw Error(kEmptyFileMessage);
    const std::optional<FileFormat> format = formatOfContent(prefix);
    if (!format) throw Error(bmp::kInvalidBitmapMessage);
    const Registered& entry = entryOf(*format);
    if (!entry.open) throw Error(kNotBuiltInMessage);
    return {*format, entry.open(input, std::move(prefix))};
}

std::unique_ptr<RowSink> makeRowSink(FileFormat format, ByteSink& out,
                                     const WriteSettings& settings) {
    const Registered& entry = entryOf(format);
    if (!entry.make) throw Error(kNotBuiltInMessage);
    return entry.make(out, settings);
}

}  // namespace velmiro
