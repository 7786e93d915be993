// SPDX-License-Identifier: MIT
// A BMP file's headers decoded into a checked config: the header's family, its fields, masks
// and colour table, and what they say of the pixel data.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "base/budget.h"
#include "base/error.h"
#include "base/little_endian.h"
#include "base/memory_left.h"
#include "formats/bmp/bmp_config.h"
#include "formats/bmp/bmp_format.h"

namespace velmiro::bmp {
namespace {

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
    if (width <= 0 || height <= 0) failInvalid();
    PixelBudget().spend(width, height);
}

// A picture is refused before anything is allocated when it and the bytes it is read from
// (and, in the window, its converted copy) can't be held at once.
}  // namespace

void checkMemoryFor(int width, int height, int bitsPerPixel) {
    const std::size_t pixelBytes =
        paddedBytesPerRow(width, bitsPerPixel) * static_cast<std::size_t>(height);
    constexpr std::size_t kAlwaysFits = std::size_t{64} << 20;
    if (pixelBytes < kAlwaysFits || fitsInMemory(2 * pixelBytes)) return;
    const std::size_t megabytes = (pixelBytes + (1 << 20) - 1) >> 20;
    throw Error(Problem::PictureTooLarge, {}, 0,
                {width, height, static_cast<std::int64_t>(megabytes)});
}

namespace {

constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
// Where the version-5 header keeps its colour space and profile fields, after its size field.
constexpr std::size_t kColourSpaceField = 56 - 4;
constexpr std::size_t kIntentField = 108 - 4;
constexpr std::size_t kProfileDataField = 112 - 4;

// The pixel data's offset, from the 14-byte file header.
std::uint32_t readFileHeader(ByteReader& in) {
    ByteReader fileHeader(in.take(bmp::kFileHeaderSize));
    const std::uint16_t signature = fileHeader.u16();
    if (signature != ('B' | ('M' << 8))) failInvalid();
    fileHeader.u32();  // file size: unreliable
    fileHeader.u32();  // reserved
    return fileHeader.u32();
}

// The fields every form of the header begins with: size, planes and depth, and after the OS/2
// core form compression, resolution and the colours used. Returns the bit count as stored.
std::uint16_t readSizeAndDepth(ByteReader& header, HeaderKind kind, BmpConfig& config,
                               std::uint32_t& coloursUsed) {
    const bool core = kind == HeaderKind::Core;
    std::int64_t width = core ? header.u16() : header.i32();
    std::int64_t height = core ? header.u16() : header.i32();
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
    return bits;
}

// The channel masks: from the header or after it for bit fields, else the depth's own.
void readMasks(ByteReader& header, ByteReader& in, std::uint32_t headerSize, std::uint16_t bits,
               BmpConfig& config) {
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
        config.masks = kAlphaMasks32;
    } else {
        config.masks = Picture::defaultMasks(config.bitsPerPixel);
    }
}

// Where a version-5 header's embedded profile is. Linked profiles name a file elsewhere; they
// are never followed.
void readProfileFields(std::span<const std::uint8_t> fields, std::uint32_t headerSize,
                       BmpConfig& config) {
    if (headerSize != bmp::kV5HeaderSize ||
        loadLittleEndian(fields.data() + kColourSpaceField, 4) != kProfileEmbedded)
        return;
    const std::size_t offset = loadLittleEndian(fields.data() + kProfileDataField, 4);
    config.profileSize = loadLittleEndian(fields.data() + kProfileDataField + 4, 4);
    config.profileOffset = config.profileSize ? bmp::kFileHeaderSize + offset : 0;
    config.profileIntent = loadLittleEndian(fields.data() + kIntentField, 4);
}

}  // namespace

BmpConfig decodeConfig(std::span<const std::uint8_t> file) {
    ByteReader in(file);
    const std::uint32_t pixelOffset = readFileHeader(in);
    const std::uint32_t headerSize = in.u32();
    const HeaderKind kind = headerKindOf(headerSize);
    const bool core = kind == HeaderKind::Core;
    // The header's fields, with zeros for those a short OS/2 header leaves out.
    std::array<std::uint8_t, bmp::kV5HeaderSize - 4> fields{};
    const auto stored = in.take(headerSize - 4);
    std::copy(stored.begin(), stored.end(), fields.begin());
    ByteReader header(fields);

    BmpConfig config;
    std::uint32_t coloursUsed = 0;
    const std::uint16_t bits = readSizeAndDepth(header, kind, config, coloursUsed);
    readMasks(header, in, headerSize, bits, config);
    readProfileFields(fields, headerSize, config);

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

}  // namespace velmiro::bmp
