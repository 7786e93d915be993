// SPDX-License-Identifier: MIT
#include "formats/bmp/bmp_writer.h"

#include <array>
#include <memory>
#include <stdexcept>

#include "base/little_endian.h"
#include "base/save_file.h"
#include "formats/bmp/bmp_format.h"
#include "formats/bmp/bmp_rows.h"

namespace velmiro {
namespace {

constexpr std::uint32_t kSrgbColourSpace = 0x73524742;  // 'sRGB'

// Collects header fields as little-endian bytes in the order they are called, so the order of
// calls in encodeBmpHeaders is the byte layout of the file.
class HeaderBuilder {
  public:
    void u16(std::uint32_t v) { appendLittleEndian(bytes_, 2, v); }
    void u32(std::uint32_t v) { appendLittleEndian(bytes_, 4, v); }
    void zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

// The format is normalized first, so every choice below sees its settled depth, masks and palette.
// A zero width or height yields no bytes, which matches encodeBmp writing nothing for an empty
// picture.
std::vector<std::uint8_t> encodeBmpHeaders(const PictureFormat& unchecked) {
    const PictureFormat format = unchecked.normalized();
    if (format.width == 0 || format.height == 0) return {};
    const int bits = format.bitsPerPixel;
    // Default masks are written as plain Rgb compression with no mask words; only other masks at
    // 16 or 32 bits need BitFields.
    const bool bitFields =
        (bits == 16 || bits == 32) && !(format.masks == Picture::defaultMasks(bits));
    // The alpha mask needs the 108-byte header; other masks follow the 40-byte one.
    const bool v4 = bitFields && format.masks.alpha != 0;
    const std::uint32_t infoSize = v4 ? bmp::kV4HeaderSize : bmp::kInfoHeaderSize;
    // With the 40-byte header, the three mask words follow it separately. The V4 header holds its
    // masks inside its own 108 bytes, so nothing is added.
    const std::size_t masksSize = bitFields && !v4 ? 3 * bmp::kMaskSize : 0;
    // A palette picture always carries at least one entry, as a count of 0 would mean all.
    const std::size_t colours = bits <= 8 ? std::max<std::size_t>(format.palette.size(), 1) : 0;
    const std::size_t offset =
        bmp::kFileHeaderSize + infoSize + masksSize + colours * bmp::kInfoColourSize;
    const std::size_t dataSize = format.pixelBytes();
    // The file-size and offset fields are 32 bits, so the casts below are only exact once this
    // check passes.
    if (offset + dataSize > UINT32_MAX) throw std::length_error("picture too large for a BMP file");

    HeaderBuilder h;
    // Written little-endian, this puts 'B' then 'M' as the first two bytes.
    h.u16('B' | ('M' << 8));
    h.u32(static_cast<std::uint32_t>(offset + dataSize));
    h.u32(0);  // reserved
    h.u32(static_cast<std::uint32_t>(offset));
    h.u32(infoSize);
    h.u32(static_cast<std::uint32_t>(format.width));
    // A positive height marks bottom-up rows, which is the order encodeBmp writes them in.
    h.u32(static_cast<std::uint32_t>(format.height));
    h.u16(1);  // planes
    h.u16(static_cast<std::uint32_t>(bits));
    h.u32(static_cast<std::uint32_t>(bitFields ? bmp::Compression::BitFields
                                               : bmp::Compression::Rgb));
    h.u32(static_cast<std::uint32_t>(dataSize));
    h.u32(static_cast<std::uint32_t>(format.resolution.xPixelsPerMetre));
    h.u32(static_cast<std::uint32_t>(format.resolution.yPixelsPerMetre));
    h.u32(static_cast<std::uint32_t>(colours));  // colours used
    h.u32(0);                                    // important colours
    if (bitFields) {
        h.u32(format.masks.red);
        h.u32(format.masks.green);
        h.u32(format.masks.blue);
        if (v4) {
            h.u32(format.masks.alpha);
            h.u32(kSrgbColourSpace);
            // The info fields take 40 bytes, the four masks 16 and the colour-space word 4, so 60
            // are written and this pads the rest of the V4 header.
            h.zeros(bmp::kV4HeaderSize - 60);  // end points and gamma, unused for sRGB
        }
    }
    for (std::size_t i = 0; i < colours; ++i) {
        // Indices past the palette, such as the single entry of an empty palette, are written as
        // 0. Each entry becomes the bytes blue, green, red, 0.
        const ColourValue c = i < format.palette.size() ? format.palette[i] : 0;
        h.u32(blueOf(c) | (greenOf(c) << 8) | (redOf(c) << 16));
    }
    return h.bytes();
}

void encodeBmp(const Picture& picture, ByteSink& sink) {
    if (picture.isEmpty()) return;
    // Through the same sink as every other picture written as BMP, in its own format.
    const std::unique_ptr<RowSink> rows = makeBmpSink(sink);
    rows->begin(picture.format(), {}, {});
    // Rows go from height-1 down to 0, so the bottom row reaches the sink first.
    for (int y = picture.height() - 1; y >= 0; --y) rows->writeRows(picture.row(y), 1);
    rows->finish();
}

std::vector<std::uint8_t> encodeBmp(const Picture& picture) {
    VectorSink sink;
    encodeBmp(picture, sink);
    return std::move(sink.bytes());
}

void writeBmpFile(const Picture& picture, const std::string& path, SpecialFiles special) {
    // The expected size is the headers plus the pixel bytes, or 0 for an empty picture, for which
    // encodeBmp writes nothing.
    const std::size_t size = picture.isEmpty() ? 0
                                               : encodeBmpHeaders(picture.format()).size() +
                                                     picture.format().pixelBytes();
    saveFile(
        path, [&](ByteSink& sink) { encodeBmp(picture, sink); }, size, Existing::Replace, special);
}

}  // namespace velmiro
