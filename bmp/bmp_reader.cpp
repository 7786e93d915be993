// SPDX-License-Identifier: MIT
#include "bmp/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/input_file.h"
#include "base/little_endian.h"
#include "base/memory_left.h"
#include "bmp/bmp_format.h"

namespace velmiro {
namespace {

using bmp::Compression;

[[noreturn]] void failInvalid() {
    throw Error(bmp::kInvalidBitmapMessage);
}
[[noreturn]] void failRead() {
    throw Error(bmp::kReadErrorMessage);
}

// Little-endian fields in order; running past the end is a read error.
class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    std::span<const std::uint8_t> take(std::size_t count) {
        if (count > remaining()) failRead();
        const auto taken = bytes_.subspan(position_, count);
        position_ += count;
        return taken;
    }
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(loadLittleEndian(take(2).data(), 2)); }
    std::uint32_t u32() { return loadLittleEndian(take(4).data(), 4); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// What the headers say, checked: everything needed to decode the pixel data.
struct BmpConfig {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    Compression compression = Compression::Rgb;
    ChannelMasks masks;
    std::vector<ColourValue> colourTable;
    Resolution resolution;
    std::size_t pixelDataOffset = 0;
};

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

bool compressionFits(Compression compression, int bits, std::uint32_t headerSize) {
    switch (compression) {
        case Compression::Rgb:
            return Picture::isSupportedDepth(bits);
        case Compression::Rle8:
            return bits == 8;
        case Compression::Rle4:
            return bits == 4;
        case Compression::BitFields:
        case Compression::AlphaBitFields:
            // In the OS/2 header these codes mean Huffman and RLE24 coding, which we don't read.
            return (bits == 16 || bits == 32) && headerSize != bmp::kOs2HeaderSize;
        default:
            return false;
    }
}

std::vector<ColourValue> readColourTable(ByteReader& in, std::size_t count, std::size_t entrySize,
                                         int bitsPerPixel) {
    if (count > in.remaining() / entrySize) failRead();
    const auto bytes = in.take(count * entrySize);
    // Entries past what the depth can index are never shown.
    const std::size_t kept = std::min(count, std::size_t{1} << bitsPerPixel);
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
void checkMemoryFor(const BmpConfig& config) {
    const std::size_t pixelBytes = Picture::bytesPerRowFor(config.width, config.bitsPerPixel) *
                                   static_cast<std::size_t>(config.height);
    constexpr std::size_t kAlwaysFits = std::size_t{64} << 20;
    if (pixelBytes < kAlwaysFits || fitsInMemory(2 * pixelBytes)) return;
    const std::size_t megabytes = (pixelBytes + (1 << 20) - 1) >> 20;
    throw Error("画像が大きすぎてメモリに入りません（" + std::to_string(config.width) + " × " +
                std::to_string(config.height) + " ピクセル、" + std::to_string(megabytes) +
                " MiB）");
}

BmpConfig decodeConfig(std::span<const std::uint8_t> file) {
    ByteReader in(file);
    ByteReader fileHeader(in.take(bmp::kFileHeaderSize));
    const std::uint16_t signature = fileHeader.u16();
    if (signature != ('B' | ('M' << 8))) failInvalid();
    fileHeader.u32();  // file size: unreliable
    fileHeader.u32();  // reserved
    const std::uint32_t pixelOffset = fileHeader.u32();

    const std::uint32_t headerSize = in.u32();
    const bool core = headerSize == bmp::kCoreHeaderSize;
    switch (headerSize) {
        case bmp::kCoreHeaderSize:
        case bmp::kInfoHeaderSize:
        case bmp::kV2HeaderSize:
        case bmp::kV3HeaderSize:
        case bmp::kOs2HeaderSize:
        case bmp::kV4HeaderSize:
        case bmp::kV5HeaderSize:
            break;
        default:
            failInvalid();
    }
    ByteReader header(in.take(headerSize - 4));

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
    if (!compressionFits(config.compression, bits, headerSize)) failInvalid();
    config.bitsPerPixel = bits;
    if (height < 0) {
        config.topDown = true;
        height = -height;  // a height of -2^31 becomes too large below
    }
    checkSize(width, height);
    config.width = static_cast<int>(width);
    config.height = static_cast<int>(height);
    checkMemoryFor(config);

    const bool bitFields = config.compression == Compression::BitFields ||
                           config.compression == Compression::AlphaBitFields;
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
    } else {
        config.masks = Picture::defaultMasks(bits);
    }

    const std::size_t tableStart = file.size() - in.remaining();
    if (bits <= 8) {
        const std::size_t fullTable = std::size_t{1} << bits;
        std::size_t count = coloursUsed != 0 ? coloursUsed : fullTable;
        if (core && pixelOffset >= tableStart)
            count = std::min(count, (pixelOffset - tableStart) / bmp::kCoreColourSize);
        config.colourTable =
            readColourTable(in, count, core ? bmp::kCoreColourSize : bmp::kInfoColourSize, bits);
    }
    // The pixel data may start after a gap; an offset pointing back into the headers is ignored.
    config.pixelDataOffset = std::max<std::size_t>(pixelOffset, file.size() - in.remaining());
    return config;
}

Picture emptyPictureFor(const BmpConfig& config) {
    Picture picture(config.width, config.height, config.bitsPerPixel, config.colourTable,
                    config.masks);
    picture.setResolution(config.resolution);
    return picture;
}

int rowOf(const BmpConfig& config, std::int64_t storedRow) {
    return static_cast<int>(config.topDown ? storedRow : config.height - 1 - storedRow);
}

Picture decodeUncompressed(const BmpConfig& config, std::span<const std::uint8_t> data) {
    const std::size_t stride = Picture::bytesPerRowFor(config.width, config.bitsPerPixel);
    const std::size_t rowBytes = pixelBytesPerRow(config.width, config.bitsPerPixel);
    // The last row's padding may be missing; anything else missing is a truncated file.
    const std::size_t needed = stride * static_cast<std::size_t>(config.height - 1) + rowBytes;
    if (data.size() < needed) failRead();

    // Only the pixel bytes are taken, so the picture's row padding stays zero.
    Picture picture = emptyPictureFor(config);
    for (int stored = 0; stored < config.height; ++stored) {
        const std::size_t start = static_cast<std::size_t>(stored) * stride;
        std::copy_n(data.data() + start, rowBytes, picture.row(rowOf(config, stored)));
    }
    return picture;
}

// Run-length coded 8- or 4-bit data. Pixels the runs never reach stay index 0; runs past the
// right or top edge are clipped.
Picture decodeRunLength(const BmpConfig& config, std::span<const std::uint8_t> data) {
    Picture picture = emptyPictureFor(config);
    const bool fourBit = config.compression == Compression::Rle4;
    std::int64_t x = 0;
    std::int64_t stored = 0;
    // Writes `count` pixels from x on, index(i) giving the i-th; only the visible ones cost.
    auto putRun = [&](int count, auto index) {
        const std::int64_t visible =
            stored < config.height ? std::clamp<std::int64_t>(config.width - x, 0, count) : 0;
        if (visible > 0) {
            std::uint8_t* row = picture.row(rowOf(config, stored));
            for (int i = 0; i < visible; ++i) {
                const auto px = static_cast<std::size_t>(x + i);
                if (fourBit)
                    setPackedIndex(row, px, 4, static_cast<unsigned>(index(i)));
                else
                    row[px] = static_cast<std::uint8_t>(index(i));
            }
        }
        x += count;
    };

    ByteReader in(data);
    for (;;) {
        if (in.remaining() < 2) {
            if (stored >= config.height) break;  // every row done; the end marker is missing
            failRead();
        }
        const std::uint8_t count = in.u8();
        const std::uint8_t value = in.u8();
        if (count > 0) {  // a run of one index, or of two alternating 4-bit ones
            putRun(count,
                   [&](int i) { return fourBit ? ((i & 1) ? value & 0xF : value >> 4) : value; });
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++stored;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            x += in.u8();
            stored += in.u8();
        } else {  // `value` literal pixels, padded to a whole 16-bit word
            const std::size_t bytes = fourBit ? (value + 1u) / 2 : value;
            const auto literal = in.take(bytes + (bytes & 1));
            putRun(value, [&](int i) {
                return fourBit ? ((i & 1) ? literal[i / 2] & 0xF : literal[i / 2] >> 4)
                               : literal[i];
            });
        }
    }
    return picture;
}

Picture decodePixels(const BmpConfig& config, std::span<const std::uint8_t> file) {
    const auto data = config.pixelDataOffset <= file.size() ? file.subspan(config.pixelDataOffset)
                                                            : std::span<const std::uint8_t>();
    switch (config.compression) {
        case Compression::Rle8:
        case Compression::Rle4:
            return decodeRunLength(config, data);
        default:
            return decodeUncompressed(config, data);
    }
}

BmpLayout layoutOf(const BmpConfig& config) {
    BmpLayout layout;
    layout.format = {config.width,       config.height, config.bitsPerPixel,
                     config.colourTable, config.masks,  config.resolution};
    layout.storedAsRows =
        config.compression != Compression::Rle8 && config.compression != Compression::Rle4;
    layout.topDown = config.topDown;
    layout.pixelDataOffset = config.pixelDataOffset;
    return layout;
}

}  // namespace

Picture decodeBmp(std::span<const std::uint8_t> file) {
    if (file.empty()) return Picture();
    const BmpConfig config = decodeConfig(file);
    return decodePixels(config, file);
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

void StoredRows::read(std::span<std::uint8_t* const> rows) {
    if (rows.size() > rowsLeft_) failRead();
    const bool holdsTheLast = rows.size() == rowsLeft_;
    rowsLeft_ -= rows.size();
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
    const std::size_t got = wanted > 0 ? input_.readScattered(pieces_) : 0;
    // The file may end without the last row's padding; anything else missing is a truncation.
    const std::size_t padding = stride_ - pixelBytesPerRow_;
    if (got < wanted && !(holdsTheLast && wanted - got <= padding)) failRead();
    if (padding > 0)
        for (std::uint8_t* row : rows) std::fill(row + pixelBytesPerRow_, row + stride_, 0);
}

void StoredRows::readBlock(std::uint8_t* first, std::size_t count) {
    if (count > rowsLeft_) failRead();
    const bool holdsTheLast = count == rowsLeft_;
    rowsLeft_ -= count;
    const std::size_t size = count * stride_;
    const std::size_t buffered = std::min(prefix_.size() - std::min(next_, prefix_.size()), size);
    std::copy_n(prefix_.data() + next_, buffered, first);
    next_ += buffered;
    const std::size_t wanted = size - buffered;
    const std::size_t got = wanted > 0 ? input_.read(first + buffered, wanted) : 0;
    const std::size_t padding = stride_ - pixelBytesPerRow_;
    if (got < wanted && !(holdsTheLast && wanted - got <= padding)) failRead();
    if (padding > 0)
        for (std::uint8_t* row = first; row < first + size; row += stride_)
            std::fill(row + pixelBytesPerRow_, row + stride_, 0);
}

Picture readBmp(InputFile& input) {
    ByteBuffer prefix;
    const std::optional<BmpLayout> layout = readBmpLayout(input, prefix);
    if (!layout) return Picture();
    return readBmpPixels(input, std::move(prefix), *layout);
}

Picture readBmpPixels(InputFile& input, ByteBuffer prefix, const BmpLayout& layout) {
    if (!layout.storedAsRows) {
        // Only what the pixels can use: a file may go on far past its picture.
        input.readUpTo(prefix, layout.pixelDataOffset + bmp::kMaxFileBytes);
        return decodeBmp(prefix);
    }
    // Uncompressed rows are read straight into the picture's rows, a band at a time.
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
