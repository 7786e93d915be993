// SPDX-License-Identifier: MIT
#include "formats/bmp/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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
using bmp::Coding;
using bmp::Compression;
using bmp::failInvalid;
using bmp::failRead;
using bmp::PixelData;

// The three families of information header, told apart by their sizes.
enum class HeaderKind { Core, Os2, Windows };

// An OS/2 2.x header may end after any of its fields from the bit count on; the fields left
// out are zero. Sizes that a Windows header has too are read as the Windows one.
constexpr std::array<std::uint32_t, 15> kOs2HeaderSizes = {16, 20, 24, 28, 32, 36, 40, 42,
                                                           44, 46, 48, 52, 56, 60, 64};

HeaderKind headerKindOf(std::uint32_t size) {
    switch (size) {
        case bmp::kCoreHeaderSize:
            return HeaderKind::Core;
        case bmp::kInfoHeaderSize:
        case bmp::kV2HeaderSize:
        case bmp::kV3HeaderSize:
        case bmp::kV4HeaderSize:
        case bmp::kV5HeaderSize:
            return HeaderKind::Windows;
        default:
            if (std::find(kOs2HeaderSizes.begin(), kOs2HeaderSizes.end(), size) !=
                kOs2HeaderSizes.end())
                return HeaderKind::Os2;
            failInvalid();
    }
}

bool isContiguous(std::uint32_t mask) {
    return mask == 0 || std::has_single_bit((mask >> std::countr_zero(mask)) + 1ull);
}

void checkMasks(const ChannelMasks& m, int bitsPerPixel) {
    const std::uint64_t depthMask = (std::uint64_t{1} << bitsPerPixel) - 1;
    const std::uint32_t all[] = {m.red, m.green, m.blue, m.alpha};
    std::uint32_t seen = 0;
    for (std::uint32_t mask : all) {
        if (!isContiguous(mask) || (mask & seen) != 0 || mask > depthMask) failInvalid();
        seen |= mask;
    }
}

// How the pixel data is coded, from the compression and depth; the same codes mean other
// codings in OS/2 headers.
Coding codingFor(Compression compression, int bits, HeaderKind kind) {
    const bool os2 = kind == HeaderKind::Os2;
    switch (compression) {
        case Compression::Rgb:
            if (bits == 2 || bits == 64) return Coding::WideRows;
            if (Picture::isSupportedDepth(bits)) return Coding::Rows;
            break;
        case Compression::Rle8:
            if (bits == 8) return Coding::RunLength;
            break;
        case Compression::Rle4:
            if (bits == 4) return Coding::RunLength;
            break;
        case Compression::BitFields:  // OS/2: Huffman 1D
            if (os2 && bits == 1) return Coding::Huffman1D;
            if (!os2 && (bits == 16 || bits == 32)) return Coding::Rows;
            break;
        case Compression::Jpeg:  // OS/2: RLE24
            if (os2 && bits == 24) return Coding::RunLength;
            if (!os2) return Coding::EmbeddedJpeg;
            break;
        case Compression::Png:
            if (!os2) return Coding::EmbeddedPng;
            break;
        case Compression::AlphaBitFields:
            if (!os2 && (bits == 16 || bits == 32)) return Coding::Rows;
            break;
    }
    failInvalid();
}

// The depth the picture holds a file's pixels in.
int pictureBitsFor(Coding coding, int bits) {
    switch (coding) {
        case Coding::WideRows:
            return bits == 2 ? 4 : 32;
        case Coding::EmbeddedJpeg:
        case Coding::EmbeddedPng:
            return 24;
        default:
            return bits;
    }
}

std::vector<ColourValue> readColourTable(ByteReader& in, std::size_t count, std::size_t entrySize,
                                         int bitsPerPixel) {
    // Entries past what the depth can index are never shown, and not read.
    const std::size_t kept = std::min(count, std::size_t{1} << bitsPerPixel);
    const auto bytes = in.take(kept * entrySize);
    std::vector<ColourValue> table(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto* e = bytes.data() + i * entrySize;
        table[i] = colourValue(e[2], e[1], e[0]);
    }
    return table;
}

void checkSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width * height > kMaxPixels) failInvalid();
}

// A picture is refused before anything is allocated when it and the bytes it is read from
// (and, in the window, its converted copy) can't be held at once.
void checkMemoryFor(int width, int height, int bitsPerPixel) {
    const std::size_t pixelBytes =
        Picture::bytesPerRowFor(width, bitsPerPixel) * static_cast<std::size_t>(height);
    constexpr std::size_t kAlwaysFits = std::size_t{64} << 20;
    if (pixelBytes < kAlwaysFits || fitsInMemory(2 * pixelBytes)) return;
    const std::size_t megabytes = (pixelBytes + (1 << 20) - 1) >> 20;
    throw Error("画像が大きすぎてメモリに入りません（" + std::to_string(width) + " × " +
                std::to_string(height) + " ピクセル、" + std::to_string(megabytes) + " MiB）");
}

constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
// Where the version-5 header keeps its colour space and profile fields, after its size field.
constexpr std::size_t kColourSpaceField = 56 - 4;
constexpr std::size_t kIntentField = 108 - 4;
constexpr std::size_t kProfileDataField = 112 - 4;

BmpConfig decodeConfig(std::span<const std::uint8_t> file) {
    ByteReader in(file);
    ByteReader fileHeader(in.take(bmp::kFileHeaderSize));
    const std::uint16_t signature = fileHeader.u16();
    if (signature != ('B' | ('M' << 8))) failInvalid();
    fileHeader.u32();  // file size: unreliable
    fileHeader.u32();  // reserved
    const std::uint32_t pixelOffset = fileHeader.u32();

    const std::uint32_t headerSize = in.u32();
    const HeaderKind kind = headerKindOf(headerSize);
    const bool core = kind == HeaderKind::Core;
    // The header's fields, with zeros for those a short OS/2 header leaves out.
    std::array<std::uint8_t, bmp::kV5HeaderSize - 4> fields{};
    const auto stored = in.take(headerSize - 4);
    std::copy(stored.begin(), stored.end(), fields.begin());
    ByteReader header(fields);

    BmpConfig config;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t coloursUsed = 0;
    if (core) {
        width = header.u16();
        height = header.u16();
    } else {
        width = header.i32();
        height = header.i32();
    }
    const std::uint16_t planes = header.u16();
    const std::uint16_t bits = header.u16();
    if (planes != 1) failInvalid();
    if (!core) {
        config.compression = static_cast<Compression>(header.u32());
        header.u32();  // size of the pixel data: unreliable, the file's length decides
        config.resolution.xPixelsPerMetre = header.i32();
        config.resolution.yPixelsPerMetre = header.i32();
        coloursUsed = header.u32();
        header.u32();  // important colours
    }
    config.coding = codingFor(config.compression, bits, kind);
    config.storedBits = bits;
    config.bitsPerPixel = pictureBitsFor(config.coding, bits);
    if (height < 0) {
        config.topDown = true;
        height = -height;  // a height of -2^31 becomes too large below
    }
    checkSize(width, height);
    config.width = static_cast<int>(width);
    config.height = static_cast<int>(height);

    const bool bitFields =
        config.coding == Coding::Rows && (config.compression == Compression::BitFields ||
                                          config.compression == Compression::AlphaBitFields);
    if (bitFields) {
        // Masks sit in the header from the 52-byte form on, and after the 40-byte one.
        const bool withAlpha =
            config.compression == Compression::AlphaBitFields || headerSize >= bmp::kV3HeaderSize;
        ByteReader& masks = headerSize >= bmp::kV2HeaderSize ? header : in;
        config.masks.red = masks.u32();
        config.masks.green = masks.u32();
        config.masks.blue = masks.u32();
        if (withAlpha) config.masks.alpha = masks.u32();
        checkMasks(config.masks, bits);
    } else if (bits == 64) {
        config.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    } else {
        config.masks = Picture::defaultMasks(config.bitsPerPixel);
    }
    if (headerSize == bmp::kV5HeaderSize &&
        loadLittleEndian(fields.data() + kColourSpaceField, 4) == kProfileEmbedded) {
        // Linked profiles name a file elsewhere; they are never followed.
        const std::size_t offset = loadLittleEndian(fields.data() + kProfileDataField, 4);
        config.profileSize = loadLittleEndian(fields.data() + kProfileDataField + 4, 4);
        config.profileOffset = config.profileSize ? bmp::kFileHeaderSize + offset : 0;
        config.profileIntent = loadLittleEndian(fields.data() + kIntentField, 4);
    }

    const std::size_t tableStart = file.size() - in.remaining();
    std::size_t tableEnd = tableStart;
    // A bit count of 0 (JPEG and PNG data) has no colour table.
    if (bits >= 1 && bits <= 8) {
        const std::size_t fullTable = std::size_t{1} << bits;
        std::size_t count = coloursUsed != 0 ? coloursUsed : fullTable;
        const std::size_t entrySize = core ? bmp::kCoreColourSize : bmp::kInfoColourSize;
        if (core && pixelOffset >= tableStart)
            count = std::min(count, (pixelOffset - tableStart) / entrySize);
        config.colourTable = readColourTable(in, count, entrySize, bits);
        tableEnd += count * entrySize;
    }
    // The pixel data may start after a gap; an offset pointing back into the headers is ignored.
    config.pixelDataOffset = std::max<std::size_t>(pixelOffset, tableEnd);
    return config;
}

Picture decodeUncompressed(const BmpConfig& config, std::span<const std::uint8_t> data) {
    const std::size_t stride = Picture::bytesPerRowFor(config.width, config.bitsPerPixel);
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
    return Picture::bytesPerRowFor(config.width, bits) * static_cast<std::size_t>(config.height);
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
    layout.format = {config.width,       config.height, config.bitsPerPixel,
                     config.colourTable, config.masks,  config.resolution};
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

StoredRows::StoredRows(InputFile& input, ByteBuffer prefix, const BmpLayout& layout)
    : input_(input),
      prefix_(std::move(prefix)),
      next_(layout.pixelDataOffset),
      stride_(layout.format.bytesPerRow()),
      rowsLeft_(static_cast<std::size_t>(layout.format.height)),
      pixelBytesPerRow_(pixelBytesPerRow(layout.format.width, layout.format.bitsPerPixel)) {
    if (next_ > prefix_.size()) {
        const std::size_t gap = next_ - prefix_.size();
        if (input_.skip(gap) < gap) failRead();
        next_ = prefix_.size();
    }
}

namespace {

template <std::size_t Padding>
void zeroPaddingOf(std::uint8_t* first, std::size_t rows, std::size_t stride, std::size_t at) {
    for (std::uint8_t* row = first + at; rows > 0; --rows, row += stride)
        std::memset(row, 0, Padding);
}

// Zeroes the padding after the pixel bytes of `rows` rows; the common short paddings are
// stores of a fixed size, as narrow pictures have a padding for every few bytes.
void zeroPadding(std::uint8_t* first, std::size_t rows, std::size_t stride, std::size_t at) {
    switch (stride - at) {
        case 0:
            return;
        case 1:
            return zeroPaddingOf<1>(first, rows, stride, at);
        case 2:
            return zeroPaddingOf<2>(first, rows, stride, at);
        case 3:
            return zeroPaddingOf<3>(first, rows, stride, at);
        default:
            for (std::uint8_t* row = first + at; rows > 0; --rows, row += stride)
                std::memset(row, 0, stride - at);
    }
}

}  // namespace

bool StoredRows::takeRows(std::size_t count) {
    if (count > rowsLeft_) failRead();
    rowsLeft_ -= count;
    return rowsLeft_ == 0;
}

// The file may end without the last row's padding; anything else missing is a truncation.
void StoredRows::checkRead(std::size_t got, std::size_t wanted, bool holdsTheLast) const {
    if (got < wanted && !(holdsTheLast && wanted - got <= stride_ - pixelBytesPerRow_)) failRead();
}

void StoredRows::read(std::span<std::uint8_t* const> rows) {
    const bool holdsTheLast = takeRows(rows.size());
    pieces_.clear();
    std::size_t wanted = 0;
    for (std::uint8_t* row : rows) {
        // What the prefix holds beyond the headers comes first.
        std::size_t buffered = 0;
        if (next_ < prefix_.size()) {
            buffered = std::min(prefix_.size() - next_, stride_);
            std::copy_n(prefix_.data() + next_, buffered, row);
            next_ += buffered;
        }
        if (buffered == stride_) continue;
        // Rows that follow each other in memory are read as one piece.
        const std::span<std::uint8_t> piece(row + buffered, stride_ - buffered);
        if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == piece.data())
            pieces_.back() = {pieces_.back().data(), pieces_.back().size() + piece.size()};
        else
            pieces_.push_back(piece);
        wanted += piece.size();
    }
    checkRead(wanted > 0 ? input_.readScattered(pieces_) : 0, wanted, holdsTheLast);
    for (std::uint8_t* row : rows) zeroPadding(row, 1, stride_, pixelBytesPerRow_);
}

void StoredRows::readBlock(std::uint8_t* first, std::size_t count) {
    const bool holdsTheLast = takeRows(count);
    const std::size_t size = count * stride_;
    const std::size_t buffered = std::min(prefix_.size() - std::min(next_, prefix_.size()), size);
    std::copy_n(prefix_.data() + next_, buffered, first);
    next_ += buffered;
    const std::size_t wanted = size - buffered;
    checkRead(wanted > 0 ? input_.read(first + buffered, wanted) : 0, wanted, holdsTheLast);
    zeroPadding(first, count, stride_, pixelBytesPerRow_);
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
    const int bandRows = reverseInPlace ? static_cast<int>((std::size_t{1} << 18) / stride) : 1024;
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
