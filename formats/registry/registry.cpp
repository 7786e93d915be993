// SPDX-License-Identifier: MIT
#include "formats/registry/registry.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/error.h"
#include "formats/bmp/bmp_rows.h"
#include "formats/codecs/codecs.h"
#include "formats/pnm/pnm_rows.h"

namespace velmiro {
namespace {

using Open = std::unique_ptr<RowSource> (*)(InputFile&, ByteBuffer);
using Make = std::unique_ptr<RowSink> (*)(ByteSink&, const WriteSettings&);

// One row a format, as Go's image.RegisterFormat: its names, the first bytes of its files ('?'
// matches any byte), and the reader and writer of a format built in; the others' are their
// codecs, linked in or loaded from modules.
struct Registered {
    FileFormat format;
    std::string_view name;
    std::array<std::string_view, 2> extensions;
    bool manyPictures;
    std::array<std::string_view, 8> magic;
    Open open;
    Make make;
};

bool matches(std::span<const std::uint8_t> bytes, std::string_view magic) {
    if (magic.empty() || bytes.size() < magic.size()) return false;
    for (std::size_t i = 0; i < magic.size(); ++i)
        if (magic[i] != '?' && static_cast<std::uint8_t>(magic[i]) != bytes[i]) return false;
    return true;
}

std::unique_ptr<RowSink> makeBmp(ByteSink& out, const WriteSettings&) {
    return makeBmpSink(out);
}
template <PnmKind kind>
std::unique_ptr<RowSink> makePnm(ByteSink& out, const WriteSettings&) {
    return makePnmSink(out, kind);
}

using namespace std::string_view_literals;

const std::array<Registered, 13> kFormats = {{
    {FileFormat::Bmp, "bmp", {"bmp", ""}, false, {"BM"}, openBmpRows, makeBmp},
    {FileFormat::Png, "png", {"png", ""}, false, {"\x89PNG\r\n\x1a\n"}, nullptr, nullptr},
    {FileFormat::Jpeg, "jpeg", {"jpg", "jpeg"}, false, {"\xFF\xD8\xFF"}, nullptr, nullptr},
    // Classic TIFF and BigTIFF, in either byte order.
    {FileFormat::Tiff,
     "tiff",
     {"tif", "tiff"},
     true,
     {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv},
     nullptr,
     nullptr},
    {FileFormat::Webp, "webp", {"webp", ""}, true, {"RIFF????WEBP"}, nullptr, nullptr},
    // Netpbm's kinds, each read by the one reader, plain and raw; ".pnm" is written as PPM.
    {FileFormat::Pbm,
     "pbm",
     {"pbm", ""},
     true,
     {"P1", "P4"},
     openPnmRows,
     makePnm<PnmKind::Bitmap>},
    {FileFormat::Pgm,
     "pgm",
     {"pgm", ""},
     true,
     {"P2", "P5"},
     openPnmRows,
     makePnm<PnmKind::Greymap>},
    {FileFormat::Ppm,
     "ppm",
     {"ppm", "pnm"},
     true,
     {"P3", "P6"},
     openPnmRows,
     makePnm<PnmKind::Pixmap>},
    {FileFormat::Pam, "pam", {"pam", ""}, true, {"P7"}, openPnmRows, makePnm<PnmKind::Arbitrary>},
    {FileFormat::Gif, "gif", {"gif", ""}, true, {"GIF87a", "GIF89a"}, nullptr, nullptr},
    // ISO base media files, told by their first box's brand: HEVC's, the generic still and
    // sequence brands (which AVIF files may carry too), and AV1's.
    {FileFormat::Heif,
     "heif",
     {"heic", "heif"},
     false,
     {"????ftypheic", "????ftypheix", "????ftypheim", "????ftypheis", "????ftyphevc",
      "????ftypmif1", "????ftypmsf1"},
     nullptr,
     nullptr},
    {FileFormat::Avif,
     "avif",
     {"avif", ""},
     false,
     {"????ftypavif", "????ftypavis"},
     nullptr,
     nullptr},
    // A bare codestream, or the container of boxes.
    {FileFormat::Jxl,
     "jxl",
     {"jxl", ""},
     true,
     {"\xFF\x0A", "\0\0\0\x0CJXL \r\n\x87\n"sv},
     nullptr,
     nullptr},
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

std::vector<std::string_view> extensionsOf(FileFormat format) {
    std::vector<std::string_view> extensions;
    for (const std::string_view extension : entryOf(format).extensions)
        if (!extension.empty()) extensions.push_back(extension);
    return extensions;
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

namespace {

// The reader and writer of a format read by a codec library, loaded where they are in a
// module.
const FormatCodec& codecFor(FileFormat format) {
    const FormatCodec* codec = codecOf(format);
    if (!codec) throw Error(Problem::FormatNotBuiltIn);
    return *codec;
}

}  // namespace

bool isBuiltIn(FileFormat format) {
    return entryOf(format).open != nullptr || VELMIRO_EMBEDDED_FORMATS;
}

std::vector<FileFormat> builtInFormats() {
    std::vector<FileFormat> formats;
    for (const Registered& entry : kFormats)
        if (isBuiltIn(entry.format)) formats.push_back(entry.format);
    return formats;
}

bool holdsManyPictures(FileFormat format) {
    return entryOf(format).manyPictures;
}

std::optional<FileFormat> formatOfContent(std::span<const std::uint8_t> firstBytes) {
    for (const Registered& entry : kFormats)
        for (std::string_view magic : entry.magic)
            if (matches(firstBytes, magic)) return entry.format;
    return std::nullopt;
}

// A file of no format read here: one of a format known by its first bytes (or a TGA by its
// last) is named as what it is; anything else can't be a picture.
[[noreturn]] void refuseUnknown(InputFile& input, ByteBuffer prefix) {
    input.readUpTo(prefix, 512);
    std::array<std::uint8_t, 18> last{};
    std::span<const std::uint8_t> lastBytes;
    const std::size_t size = input.sizeHint();
    if (input.isRegularFile() && size >= last.size() &&
        ::pread(input.descriptor(), last.data(), last.size(), off_t(size - last.size())) ==
            ssize_t(last.size()))
        lastBytes = last;
    if (const auto foreign = foreignFormatOf(prefix, lastBytes))
        throw Error(Problem::FormatNotRead, {}, 0, {static_cast<std::int64_t>(*foreign)});
    throw Error(Problem::InvalidPicture);
}

OpenedSource openRowSource(InputFile& input, const ReadSettings& settings) {
    ByteBuffer prefix;
    input.readUpTo(prefix, 16);
    if (prefix.empty()) throw Error(Problem::EmptyFile);
    const std::optional<FileFormat> format = formatOfContent(prefix);
    if (!format) refuseUnknown(input, std::move(prefix));
    const Registered& entry = entryOf(*format);
    if (entry.open) return {*format, entry.open(input, std::move(prefix))};
    return {*format, codecFor(*format).open(input, std::move(prefix), settings)};
}

std::unique_ptr<RowSource> openJpegInMemory(std::span<const std::uint8_t> file) {
    if (formatOfContent(file.first(std::min<std::size_t>(file.size(), 16))) != FileFormat::Jpeg)
        throw Error(Problem::InvalidPicture);
    return codecFor(FileFormat::Jpeg).openInMemory(file);
}

std::unique_ptr<RowSink> makeRowSink(FileFormat format, ByteSink& out,
                                     const WriteSettings& settings) {
    // Only HEIF's codecs are asked for 12-bit samples; elsewhere they'd silently be cut.
    if (settings.sampleBits != 0 && format != FileFormat::Heif && format != FileFormat::Avif)
        throw Error(Problem::DepthNotWritten, {}, 0, {settings.sampleBits});
    const Registered& entry = entryOf(format);
    const Make make = entry.make ? entry.make : codecFor(format).make;
    return make(out, settings);
}

}  // namespace velmiro
