// SPDX-License-Identifier: MIT
#include "picture/picture.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "base/little_endian.h"

namespace velmiro {

// Compares each entry, at most 256 as the index must fit a byte, by squared RGB distance; the
// strict less-than keeps the first of equal entries. With black and white entries, grey
// 128,128,128 is 49152 from black and 48387 from white, so index 1. An empty table gives 0.
std::uint8_t nearestColourIndex(const std::vector<ColourValue>& colourTable, ColourValue colour) {
    std::uint8_t best = 0;
    std::int32_t bestDistance = INT32_MAX;
    const std::size_t count = std::min<std::size_t>(colourTable.size(), 256);
    for (std::size_t i = 0; i < count; ++i) {
        const ColourValue entry = colourTable[i];
        const std::int32_t dr = std::int32_t(redOf(entry)) - std::int32_t(redOf(colour));
        const std::int32_t dg = std::int32_t(greenOf(entry)) - std::int32_t(greenOf(colour));
        const std::int32_t db = std::int32_t(blueOf(entry)) - std::int32_t(blueOf(colour));
        // At most 3 × 255² = 195075, well inside 32 bits.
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

// Other depths have no masks, so all four are 0.
ChannelMasks Picture::defaultMasks(int bitsPerPixel) {
    if (bitsPerPixel == 16) return kDefaultMasks16;
    if (bitsPerPixel == 32) return kDefaultMasks32;
    return {};
}

// Delegates to the format constructor, so the same normalising and checks apply; the lambda builds
// the format because a delegating constructor can't run statements first.
Picture::Picture(int width, int height, int bitsPerPixel, std::vector<ColourValue> colourTable,
                 ChannelMasks masks)
    : Picture([&] {
          PictureFormat format;
          format.width = width;
          format.height = height;
          format.bitsPerPixel = bitsPerPixel;
          format.palette = std::move(colourTable);
          format.masks = masks;
          return format;
      }()) {}

// Normalising sets hasAlpha from the masks, as the picture keeps no such field.
PictureFormat Picture::format() const {
    PictureFormat format;
    format.width = width_;
    format.height = height_;
    format.bitsPerPixel = bitsPerPixel_;
    format.palette = colourTable_;
    format.masks = masks_;
    format.resolution = resolution_;
    return format.normalized();
}

// normalized throws for an unsupported depth or size before any member is set. A zero width or
// height gives no buffer, so data is null and bytes empty.
Picture::Picture(const PictureFormat& format) {
    const PictureFormat checked = format.normalized();
    width_ = checked.width;
    height_ = checked.height;
    bitsPerPixel_ = checked.bitsPerPixel;
    colourTable_ = checked.palette;
    masks_ = checked.masks;
    resolution_ = checked.resolution;
    bytesPerRow_ = checked.bytesPerRow();
    const std::size_t size = checked.pixelBytes();
    if (size > 0) pixels_ = std::make_shared<ByteBuffer>(zeroedBuffer(size));
}

Picture& Picture::operator=(const Picture& other) {
    // Copy first, then swap in: a copy that fails leaves this picture as it was.
    Picture copy(other);
    *this = std::move(copy);
    return *this;
}

// Pictures of 16 bits and more ignore the call. At 4 bits a table of 20 entries keeps its first
// 16.
void Picture::setColourTable(std::vector<ColourValue> table) {
    if (!hasColourTable()) return;
    table.resize(std::min<std::size_t>(table.size(), std::size_t{1} << bitsPerPixel_));
    colourTable_ = std::move(table);
}

// While another picture holds the buffer, this one copies it first, so a write never shows through
// a copy; the returned pointer is only good until the next call that copies or replaces the
// buffer.
std::uint8_t* Picture::writableData() {
    if (!pixels_) return nullptr;
    if (pixels_.use_count() > 1) {
        auto own = std::make_shared<ByteBuffer>();
        own->resize(pixels_->size());  // left uninitialised: the copy fills it
        std::memcpy(own->data(), pixels_->data(), pixels_->size());
        pixels_ = std::move(own);
    }
    return pixels_->data();
}

// Every header field is compared before any pixel; a and b are const, so bytes here takes no
// private copy, and two pictures holding the same buffer are equal without comparing bytes.
bool operator==(const Picture& a, const Picture& b) {
    if (a.width_ != b.width_ || a.height_ != b.height_ || a.bitsPerPixel_ != b.bitsPerPixel_ ||
        a.colourTable_ != b.colourTable_ || !(a.masks_ == b.masks_) ||
        !(a.resolution_ == b.resolution_) || a.bytesPerRow_ != b.bytesPerRow_)
        return false;
    const auto x = a.bytes();
    const auto y = b.bytes();
    return x.size() == y.size() &&
           (x.data() == y.data() || std::equal(x.begin(), x.end(), y.begin()));
}

// 16 and 32 bits decode through the masks, 24 bits are stored blue first, and other depths read a
// packed index: at 4 bits, pixel 3 is the low half of byte 1.
ColourValue Picture::pixel(int x, int y) const {
    const std::uint8_t* r = row(y);
    std::uint32_t index = 0;
    switch (bitsPerPixel_) {
        case 16:
            return decodeMasked(loadLittleEndian(r + 2 * x, 2), masks_);
        case 24:
            return colourValue(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
        case 32:
            return decodeMasked(loadLittleEndian(r + 4 * x, 4), masks_);
        default:
            index = packedIndex(r, static_cast<std::size_t>(x), bitsPerPixel_);
            break;
    }
    // An index past the table's end, possible when the table is shorter than the depth can index,
    // reads as 0, black.
    return index < colourTable_.size() ? colourTable_[index] : 0;
}

// The old masked value is loaded first so encodeMasked can keep the bits outside the colour masks,
// such as alpha.
void Picture::setPixel(int x, int y, ColourValue colour) {
    std::uint8_t* r = row(y);
    switch (bitsPerPixel_) {
        case 16:
            storeLittleEndian(r + 2 * x, 2,
                              encodeMasked(loadLittleEndian(r + 2 * x, 2), colour, masks_));
            break;
        case 24:
            r[3 * x] = static_cast<std::uint8_t>(blueOf(colour));
            r[3 * x + 1] = static_cast<std::uint8_t>(greenOf(colour));
            r[3 * x + 2] = static_cast<std::uint8_t>(redOf(colour));
            break;
        case 32:
            storeLittleEndian(r + 4 * x, 4,
                              encodeMasked(loadLittleEndian(r + 4 * x, 4), colour, masks_));
            break;
        default:
            // Palette pictures can only store an existing entry, so the colour becomes the nearest
            // one; with an empty table that is index 0.
            setPackedIndex(r, static_cast<std::size_t>(x), bitsPerPixel_,
                           nearestColourIndex(colourTable_, colour));
            break;
    }
}

}  // namespace velmiro
