// SPDX-License-Identifier: MIT
#include "formats/raster/row_layouts.h"

#include <cstring>
#include <stdexcept>

#include "base/little_endian.h"

namespace velmiro {
namespace {

// A pixel in 16-bit samples.
struct Wide {
    // The samples are in the same order as the bytes of the 24, 48 and 64-bit layouts read below,
    // blue first.
    std::uint16_t blue, green, red, alpha;
};

constexpr std::uint16_t widen(std::uint32_t level) {
    // Multiplying by 257 maps 0..255 onto 0..65535 exactly: 255 becomes 65535 and 128 becomes
    // 32896.
    return static_cast<std::uint16_t>(level * 257);
}
// round(v × 255 / 65535) = round(v / 257), never an exact half.
constexpr std::uint8_t narrow(std::uint16_t v) {
    // For example, 32896 gives (32896+128)/257 = 128, so narrow undoes widen exactly.
    return static_cast<std::uint8_t>((v + 128u) / 257u);
}

Wide readPixel(const PictureFormat& f, const std::uint8_t* row, std::size_t x) {
    switch (f.bitsPerPixel) {
        case 24: {
            const std::uint8_t* p = row + 3 * x;
            return {widen(p[0]), widen(p[1]), widen(p[2]), 65535};
        }
        case 48:
        case 64: {
            const std::size_t samples = f.bitsPerPixel / 16;
            // A 48-bit pixel copies three samples, so s[3] keeps its preset 65535. A 64-bit pixel
            // without alpha has its fourth sample replaced as well.
            std::uint16_t s[4] = {0, 0, 0, 65535};
            std::memcpy(s, row + 2 * samples * x, 2 * samples);
            if (!f.hasAlpha) s[3] = 65535;
            return {s[0], s[1], s[2], s[3]};
        }
        case 16:
        case 32: {
            // Byte samples are read from a 4-byte pixel. The fourth byte counts only where the
            // format has alpha; otherwise the pixel is opaque.
            if (f.hasByteSamples()) {
                const std::uint8_t* p = row + 4 * x;
                return {widen(p[0]), widen(p[1]), widen(p[2]), widen(f.hasAlpha ? p[3] : 255)};
            }
            const int bytes = f.bitsPerPixel / 8;
            // Masks that are all zero mean the depth's default masks.
            const ChannelMasks masks =
                f.masks == ChannelMasks{} ? Picture::defaultMasks(f.bitsPerPixel) : f.masks;
            const std::uint32_t value = loadLittleEndian(row + bytes * x, bytes);
            const ColourValue c = decodeMasked(value, masks);
            const std::uint32_t alpha =
                f.hasAlpha && masks.alpha ? readChannel(value, masks.alpha) : 255;
            return {widen(blueOf(c)), widen(greenOf(c)), widen(redOf(c)), widen(alpha)};
        }
        default: {
            const unsigned index = packedIndex(row, x, f.bitsPerPixel);
            // An index beyond the palette reads as colour 0. An index beyond the alpha table reads
            // as opaque.
            const ColourValue c = index < f.palette.size() ? f.palette[index] : 0;
            const std::uint32_t alpha = index < f.paletteAlpha.size() ? f.paletteAlpha[index] : 255;
            return {widen(blueOf(c)), widen(greenOf(c)), widen(redOf(c)), widen(alpha)};
        }
    }
}

void writePixel(const PictureFormat& f, std::uint8_t* row, std::size_t x, const Wide& w) {
    switch (f.bitsPerPixel) {
        case 24: {
            std::uint8_t* p = row + 3 * x;
            p[0] = narrow(w.blue), p[1] = narrow(w.green), p[2] = narrow(w.red);
            return;
        }
        case 48:
        case 64: {
            const std::uint16_t s[4] = {w.blue, w.green, w.red,
                                        f.hasAlpha ? w.alpha : std::uint16_t(65535)};
            std::memcpy(row + 2 * (f.bitsPerPixel / 16) * x, s, f.bitsPerPixel / 8);
            return;
        }
        case 16:
        case 32: {
            if (f.hasByteSamples()) {
                std::uint8_t* p = row + 4 * x;
                p[0] = narrow(w.blue), p[1] = narrow(w.green), p[2] = narrow(w.red);
                p[3] = f.hasAlpha ? narrow(w.alpha) : 255;
                return;
            }
            const int bytes = f.bitsPerPixel / 8;
            const ChannelMasks masks =
                f.masks == ChannelMasks{} ? Picture::defaultMasks(f.bitsPerPixel) : f.masks;
            std::uint32_t value =
                encodeMasked(0, colourValue(narrow(w.red), narrow(w.green), narrow(w.blue)), masks);
            // Where there is a mask for alpha it is filled even if the format has no alpha, with
            // 255.
            if (masks.alpha) value |= writeChannel(f.hasAlpha ? narrow(w.alpha) : 255, masks.alpha);
            storeLittleEndian(row + bytes * x, bytes, value);
            return;
        }
        default:
            // Only the same palette's indices reach here (see changeLayout).
            throw std::logic_error("rows can't be written as palette indices");
    }
}

// The same palette's indices packed in more bits (2-bit rows into a file of 4-bit ones).
void repackIndices(const PictureFormat& from, const std::uint8_t* in, const PictureFormat& to,
                   std::uint8_t* out) {
    const auto width = static_cast<std::size_t>(from.width);
    // The whole row is zeroed first, so the bits of padding past the last index come out zero.
    std::memset(out, 0, to.bytesPerRow());
    for (std::size_t x = 0; x < width; ++x)
        setPackedIndex(out, x, to.bitsPerPixel, packedIndex(in, x, from.bitsPerPixel));
}

}  // namespace

bool sameLayout(const PictureFormat& from, const PictureFormat& to) {
    if (from.bitsPerPixel != to.bitsPerPixel) return false;
    // Indexed rows match only with the same bits per pixel, the same palette and the same alpha
    // table.
    if (from.isIndexed()) return from.palette == to.palette && from.paletteAlpha == to.paletteAlpha;
    if (from.bitsPerPixel == 16 || from.bitsPerPixel == 32) {
        auto masksOf = [](const PictureFormat& f) {
            return f.masks == ChannelMasks{} ? Picture::defaultMasks(f.bitsPerPixel) : f.masks;
        };
        ChannelMasks a = masksOf(from), b = masksOf(to);
        // An alpha mask in a format without alpha is left out of the comparison.
        if (!from.hasAlpha) a.alpha = 0;
        if (!to.hasAlpha) b.alpha = 0;
        // A fourth byte with no meaning is kept as it was.
        return a.red == b.red && a.green == b.green && a.blue == b.blue &&
               (a.alpha == b.alpha ||
                (from.hasByteSamples() && to.hasByteSamples() && from.hasAlpha == to.hasAlpha));
    }
    // Any other depth with equal bits matches, unless it is 64 bits with alpha on only one side.
    return from.hasAlpha == to.hasAlpha || from.bitsPerPixel != 64;
}

void changeLayout(const PictureFormat& from, const std::uint8_t* source, const PictureFormat& to,
                  std::uint8_t* target, std::size_t rows) {
    const std::size_t fromStride = from.bytesPerRow(), toStride = to.bytesPerRow();
    const auto width = static_cast<std::size_t>(from.width);
    if (sameLayout(from, to)) {
        // All rows*fromStride bytes are copied at once, padding included.
        std::memcpy(target, source, rows * fromStride);
        return;
    }
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* in = source + y * fromStride;
        std::uint8_t* out = target + y * toStride;
        // 24 and 32 byte samples, the common case, without the wide detour.
        if (from.isIndexed() && to.isIndexed()) {
            // Only the same palette into as many or more bits is allowed. Two-bit indices repack
            // into 4-bit ones, while 8-bit into 4-bit throws.
            if (from.palette != to.palette || from.bitsPerPixel > to.bitsPerPixel)
                throw std::logic_error("indices change only into more bits of one palette");
            repackIndices(from, in, to, out);
            continue;
        }
        if (from.hasByteSamples() && to.hasByteSamples()) {
            const std::size_t a = from.bitsPerPixel / 8, b = to.bitsPerPixel / 8;
            for (std::size_t x = 0; x < width; ++x) {
                std::memcpy(out + b * x, in + a * x, 3);
                // From 24 to 32 bits, an opaque fourth byte is written. From 32 to 32 bits, the
                // fourth byte is kept only with alpha and is otherwise 255. From 32 to 24 bits, it
                // is dropped.
                if (b == 4) out[b * x + 3] = a == 4 && from.hasAlpha ? in[a * x + 3] : 255;
            }
        } else {
            // Every other pair of layouts goes through 16-bit samples. Byte levels survive this
            // exactly, while 16-bit levels are rounded to 8 bits when written into byte layouts.
            for (std::size_t x = 0; x < width; ++x) writePixel(to, out, x, readPixel(from, in, x));
        }
        // The padding past the pixels is zeroed up to the stride. Width 3 at 24 bits is 9 bytes of
        // pixels, so a stride of 12 gets 3 zero bytes.
        std::memset(out + pixelBytesPerRow(to.width, to.bitsPerPixel), 0,
                    toStride - pixelBytesPerRow(to.width, to.bitsPerPixel));
    }
}

}  // namespace velmiro
