#include "picture/picture.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace velmiro {
namespace {

std::uint32_t loadLittleEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

void storeLittleEndian(std::uint8_t* p, int bytes, std::uint32_t value) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

ColourValue decodeMasked(std::uint32_t pixel, const ChannelMasks& masks) {
    return colourValue(readChannel(pixel, masks.red), readChannel(pixel, masks.green),
                       readChannel(pixel, masks.blue));
}

std::uint32_t encodeMasked(std::uint32_t old, ColourValue colour, const ChannelMasks& masks) {
    const std::uint32_t kept = old & ~(masks.red | masks.green | masks.blue);
    return kept | writeChannel(redOf(colour), masks.red) |
           writeChannel(greenOf(colour), masks.green) | writeChannel(blueOf(colour), masks.blue);
}

}  // namespace

std::uint32_t readChannel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    const std::uint64_t top = (std::uint64_t{1} << std::popcount(mask)) - 1;
    const std::uint64_t raw = (pixel & mask) >> std::countr_zero(mask);
    // round(raw × 255 / top); the quotient is never an exact half, as top is odd.
    return static_cast<std::uint32_t>((raw * 510 + top) / (2 * top));
}

std::uint32_t writeChannel(std::uint32_t level, std::uint32_t mask) {
    if (mask == 0) return 0;
    const std::uint64_t top = (std::uint64_t{1} << std::popcount(mask)) - 1;
    const std::uint64_t raw = (level * top * 2 + 255) / 510;
    return static_cast<std::uint32_t>(raw << std::countr_zero(mask));
}

std::uint8_t nearestColourIndex(const std::vector<ColourValue>& colourTable, ColourValue colour) {
    std::uint8_t best = 0;
    std::int32_t bestDistance = INT32_MAX;
    const std::size_t count = std::min<std::size_t>(colourTable.size(), 256);
    for (std::size_t i = 0; i < count; ++i) {
        const ColourValue entry = colourTable[i];
        const std::int32_t dr = std::int32_t(redOf(entry)) - std::int32_t(redOf(colour));
        const std::int32_t dg = std::int32_t(greenOf(entry)) - std::int32_t(greenOf(colour));
        const std::int32_t db = std::int32_t(blueOf(entry)) - std::int32_t(blueOf(colour));
        const std::int32_t distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<std::uint8_t>(i);
        }
    }
    return best;
}

bool Picture::isSupportedDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
    }
}

std::size_t Picture::bytesPerRowFor(int width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

ChannelMasks Picture::defaultMasks(int bitsPerPixel) {
    if (bitsPerPixel == 16) return kDefaultMasks16;
    if (bitsPerPixel == 32) return kDefaultMasks32;
    return {};
}

Picture::Picture(int width, int height, int bitsPerPixel, std::vector<ColourValue> colourTable,
                 ChannelMasks masks)
    : width_(width), height_(height), bitsPerPixel_(bitsPerPixel) {
    if (!isSupportedDepth(bitsPerPixel)) throw std::invalid_argument("unsupported pixel depth");
    if (width < 0 || height < 0 || std::int64_t{width} * height > kMaxPixels)
        throw std::invalid_argument("unsupported picture size");
    if (hasColourTable()) {
        colourTable.resize(
            std::min<std::size_t>(colourTable.size(), std::size_t{1} << bitsPerPixel));
        colourTable_ = std::move(colourTable);
    }
    if (bitsPerPixel == 16 || bitsPerPixel == 32)
        masks_ = masks == ChannelMasks{} ? defaultMasks(bitsPerPixel) : masks;
    bytesPerRow_ = bytesPerRowFor(width, bitsPerPixel);
    pixels_ = zeroedBuffer(bytesPerRow_ * static_cast<std::size_t>(height));
}

namespace {

void copyBytes(ByteBuffer& to, const ByteBuffer& from) {
    if (to.capacity() < from.size()) ByteBuffer().swap(to);  // nothing in it is kept
    to.resize(from.size());  // left uninitialised: the copy fills it
    if (!from.empty()) std::memcpy(to.data(), from.data(), from.size());
}

}  // namespace

Picture::Picture(const Picture& other)
    : width_(other.width_),
      height_(other.height_),
      bitsPerPixel_(other.bitsPerPixel_),
      colourTable_(other.colourTable_),
      masks_(other.masks_),
      resolution_(other.resolution_),
      bytesPerRow_(other.bytesPerRow_) {
    copyBytes(pixels_, other.pixels_);
}

Picture& Picture::operator=(const Picture& other) {
    if (this == &other) return *this;
    width_ = other.width_;
    height_ = other.height_;
    bitsPerPixel_ = other.bitsPerPixel_;
    colourTable_ = other.colourTable_;
    masks_ = other.masks_;
    resolution_ = other.resolution_;
    bytesPerRow_ = other.bytesPerRow_;
    copyBytes(pixels_, other.pixels_);
    return *this;
}

ColourValue Picture::pixel(int x, int y) const {
    const std::uint8_t* r = row(y);
    std::uint32_t index = 0;
    switch (bitsPerPixel_) {
        case 1:
            index = (r[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        case 4:
            index = (r[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
            break;
        case 8:
            index = r[x];
            break;
        case 16:
            return decodeMasked(loadLittleEndian(r + 2 * x, 2), masks_);
        case 24:
            return colourValue(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
        default:
            return decodeMasked(loadLittleEndian(r + 4 * x, 4), masks_);
    }
    return index < colourTable_.size() ? colourTable_[index] : 0;
}

void Picture::setPixel(int x, int y, ColourValue colour) {
    std::uint8_t* r = row(y);
    switch (bitsPerPixel_) {
        case 1: {
            const int shift = 7 - (x & 7);
            const std::uint32_t index = nearestColourIndex(colourTable_, colour);
            r[x >> 3] = static_cast<std::uint8_t>((r[x >> 3] & ~(1u << shift)) | (index << shift));
            break;
        }
        case 4: {
            const int shift = (x & 1) ? 0 : 4;
            const std::uint32_t index = nearestColourIndex(colourTable_, colour);
            r[x >> 1] =
                static_cast<std::uint8_t>((r[x >> 1] & ~(0xFu << shift)) | (index << shift));
            break;
        }
        case 8:
            r[x] = nearestColourIndex(colourTable_, colour);
            break;
        case 16:
            storeLittleEndian(r + 2 * x, 2,
                              encodeMasked(loadLittleEndian(r + 2 * x, 2), colour, masks_));
            break;
        case 24:
            r[3 * x] = static_cast<std::uint8_t>(blueOf(colour));
            r[3 * x + 1] = static_cast<std::uint8_t>(greenOf(colour));
            r[3 * x + 2] = static_cast<std::uint8_t>(redOf(colour));
            break;
        default:
            storeLittleEndian(r + 4 * x, 4,
                              encodeMasked(loadLittleEndian(r + 4 * x, 4), colour, masks_));
            break;
    }
}

}  // namespace velmiro
