// SPDX-License-Identifier: MIT
// Run-length coded pixels: RLE8, RLE4, and OS/2's RLE24 with runs of three-byte colours.
#include <algorithm>

#include "formats/bmp/bmp_config.h"
#include "formats/bmp/pixel_data.h"

namespace velmiro::bmp {

namespace {

// Walks the runs from the pixel data's start to the end marker (or the last row), giving
// put(stored row, x, count, pixel) each run of `count` pixels, pixel(i) giving the i-th as an
// index or a 24-bit B, G, R value. A read error where the data ends before.
template <typename Data, typename Put>
void walkRuns(const BmpConfig& config, Data& in, Put put) {
    const int bits = config.storedBits;
    std::int64_t x = 0;
    std::int64_t stored = 0;
    // The bytes of one coded pixel value: a colour at 24 bits, an index (or two) below.
    const std::size_t valueBytes = bits == 24 ? 3 : 1;

    for (;;) {
        if (!in.has(2)) {
            if (stored >= config.height) break;  // every row done; the end marker is missing
            failRead();
        }
        const std::uint8_t count = in.u8();
        if (count > 0) {  // a run of one value, or of two alternating 4-bit indices
            const std::uint32_t value =
                loadLittleEndian(in.take(valueBytes).data(), int(valueBytes));
            put(stored, x, count,
                [&](int i) { return bits == 4 ? ((i & 1) ? value & 0xF : value >> 4) : value; });
            x += count;
            continue;
        }
        const std::uint8_t code = in.u8();
        if (code == 0) {  // end of line
            x = 0;
            ++stored;
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // move right and up
            x += in.u8();
            stored += in.u8();
        } else {  // `code` literal pixels, padded to a whole 16-bit word
            const std::size_t bytes = bits == 4 ? (code + 1u) / 2 : code * valueBytes;
            const auto literal = in.take(bytes + (bytes & 1));
            put(stored, x, code, [&](int i) -> std::uint32_t {
                if (bits == 4) return (i & 1) ? literal[i / 2] & 0xF : literal[i / 2] >> 4;
                if (bits == 8) return literal[i];
                return loadLittleEndian(literal.data() + 3 * i, 3);
            });
            x += code;
        }
    }
}

// Pixel data all in memory, taken as PixelData takes it, with nothing but its bounds to check:
// a walk that decodes nothing costs what reading the bytes costs.
class HeldData {
  public:
    explicit HeldData(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t count) const { return count <= bytes_.size() - at_; }
    std::span<const std::uint8_t> take(std::size_t count) {
        if (!has(count)) failRead();
        at_ += count;
        return bytes_.subspan(at_ - count, count);
    }
    std::uint8_t u8() { return take(1)[0]; }
    std::size_t position() const { return at_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

// Pixels the runs never reach stay index 0 (black at 24 bits); runs past the right or top
// edge are clipped.
Picture decodeRunLength(const BmpConfig& config, PixelData& in) {
    Picture picture = config.emptyPicture();
    const int bits = config.storedBits;
    // Only the visible pixels cost.
    walkRuns(config, in, [&](std::int64_t stored, std::int64_t x, int count, auto pixel) {
        const std::int64_t visible =
            stored < config.height ? std::clamp<std::int64_t>(config.width - x, 0, count) : 0;
        if (visible <= 0) return;
        std::uint8_t* row = picture.row(config.rowOf(stored));
        for (int i = 0; i < visible; ++i) {
            const auto px = static_cast<std::size_t>(x + i);
            const std::uint32_t value = pixel(i);
            if (bits == 4)
                setPackedIndex(row, px, 4, value);
            else if (bits == 8)
                row[px] = static_cast<std::uint8_t>(value);
            else
                storeLittleEndian(row + 3 * px, 3, value);
        }
    });
    return picture;
}

std::size_t runLengthBytes(const BmpConfig& config, std::span<const std::uint8_t> data) {
    HeldData in(data);
    walkRuns(config, in, [](std::int64_t, std::int64_t, int, auto) {});
    return in.position();
}

}  // namespace velmiro::bmp
