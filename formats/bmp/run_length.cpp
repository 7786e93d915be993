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

namespace {

// Whether the eight codes of `step` bytes from `codes` on all start runs (of a count not 0):
// read apart, not one after another, so that the walk need not wait on each.
bool eightRuns(const std::uint8_t* codes, std::size_t step) {
    bool runs = true;
    for (std::size_t i = 0; i < 8; ++i) runs &= codes[i * step] != 0;
    return runs;
}

}  // namespace

bool RunLengthWalk::walk(std::span<const std::uint8_t> data, bool last) {
    const int bits = config_.storedBits;
    const std::size_t valueBytes = bits == 24 ? 3 : 1;
    const std::size_t runBytes = 1 + valueBytes;
    // Short of the end, a code is walked only where the longest there is would fit.
    const std::size_t reserve = last ? 0 : kLongestCode;
    const std::uint8_t* const bytes = data.data();
    const std::size_t size = data.size();
    std::size_t at = 0;
    const auto ended = [&](bool end) {
        position_ += at;
        return end;
    };
    for (;;) {
        // Runs are nearly all such a file holds: eight are passed over at once while they last.
        while (size - at >= reserve + 8 * runBytes && eightRuns(bytes + at, runBytes))
            at += 8 * runBytes;
        if (size - at < reserve) return ended(false);
        if (size - at < 2) {
            if (stored_ >= config_.height) return ended(true);  // every row; no end marker
            failRead();
        }
        const std::uint8_t count = bytes[at], code = bytes[at + 1];
        if (count > 0) {  // a run: its count and its value
            at += runBytes;
            if (at > size) failRead();
            continue;
        }
        at += 2;
        if (code == 0) {  // end of line
            ++stored_;
        } else if (code == 1) {  // end of bitmap
            return ended(true);
        } else if (code == 2) {  // move right and up
            if (size - at < 2) failRead();
            stored_ += bytes[at + 1];
            at += 2;
        } else {  // literal pixels, padded to a whole 16-bit word
            std::size_t literal = bits == 4 ? (code + 1u) / 2 : code * valueBytes;
            literal += literal & 1;
            if (literal > size - at) failRead();
            at += literal;
        }
    }
}

std::size_t runLengthBytes(const BmpConfig& config, std::span<const std::uint8_t> data) {
    RunLengthWalk walk(config);
    walk.walk(data, true);
    return walk.position();
}

}  // namespace velmiro::bmp
