// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/large_buffer.h"
#include "picture/colour.h"
#include "picture/picture_format.h"
#include "picture/pixel_format.h"

namespace velmiro {

// A raster picture in one of the BMP pixel formats: 1, 4 or 8 bits a pixel with a colour
// table, 16 or 32 bits with channel masks, or 24 bits stored blue, green, red. Rows are kept
// top row first, each padded to a multiple of 4 bytes as in a BMP file.
//
// A value: copies are independent pictures. A copy shares the pixel bytes until either side
// asks for writable pixels, which then get a buffer of their own. Every operation that throws
// (out of memory above all) leaves the picture as it was.
class Picture {
  public:
    Picture() = default;
    // Every pixel starts as 0: index 0, or black. Masks of 0 mean the depth's default masks.
    Picture(int width, int height, int bitsPerPixel, std::vector<ColourValue> colourTable = {},
            ChannelMasks masks = {});
    explicit Picture(const PictureFormat& format);
    Picture(const Picture& other) = default;
    Picture& operator=(const Picture& other);
    Picture(Picture&&) noexcept = default;
    Picture& operator=(Picture&&) noexcept = default;
    ~Picture() = default;

    static bool isSupportedDepth(int bitsPerPixel);
    static ChannelMasks defaultMasks(int bitsPerPixel);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    bool hasColourTable() const { return bitsPerPixel_ <= 8; }
    const std::vector<ColourValue>& colourTable() const { return colourTable_; }
    // Replaces the table; entries past what the depth can index are dropped.
    void setColourTable(std::vector<ColourValue> table);
    // The masks in use; meaningful for 16 and 32 bits only.
    const ChannelMasks& masks() const { return masks_; }
    PictureFormat format() const;

    Resolution resolution() const { return resolution_; }
    void setResolution(Resolution resolution) { resolution_ = resolution; }

    std::size_t bytesPerRow() const { return bytesPerRow_; }
    // The bytes of a row that hold pixels, without the padding.
    std::size_t pixelBytesPerRow() const {
        return velmiro::pixelBytesPerRow(width_, bitsPerPixel_);
    }
    // Writable rows and bytes first give the picture pixels of its own.
    std::uint8_t* row(int y) { return writableData() + static_cast<std::size_t>(y) * bytesPerRow_; }
    const std::uint8_t* row(int y) const {
        return data() + static_cast<std::size_t>(y) * bytesPerRow_;
    }
    std::span<std::uint8_t> bytes() { return {writableData(), byteCount()}; }
    std::span<const std::uint8_t> bytes() const { return {data(), byteCount()}; }
    // Whether another picture holds this one's pixel buffer too, so that writing copies it.
    bool sharesPixels() const { return pixels_ != nullptr && pixels_.use_count() > 1; }
    // Whether this picture and `other` hold the very same pixel buffer.
    bool sharesPixelsWith(const Picture& other) const {
        return pixels_ != nullptr && pixels_ == other.pixels_;
    }

    // The colour of pixel (x, y); an index beyond the colour table reads as black.
    ColourValue pixel(int x, int y) const;
    // Stores the colour exactly at 24 and 32 bits, the nearest representable colour at 16 bits
    // and the nearest colour-table entry (lowest index on a tie) for palette pictures.
    // Bits outside the colour masks (a 32-bit pixel's alpha) are kept.
    void setPixel(int x, int y, ColourValue colour);

    friend bool operator==(const Picture& a, const Picture& b);

  private:
    std::size_t byteCount() const { return pixels_ ? pixels_->size() : 0; }
    const std::uint8_t* data() const { return pixels_ ? pixels_->data() : nullptr; }
    std::uint8_t* writableData();

    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 24;
    std::vector<ColourValue> colourTable_;
    ChannelMasks masks_;
    Resolution resolution_;
    std::size_t bytesPerRow_ = 0;
    std::shared_ptr<ByteBuffer> pixels_;
};

// The colour-table index nearest to a colour: smallest squared RGB distance, lowest index first.
std::uint8_t nearestColourIndex(const std::vector<ColourValue>& colourTable, ColourValue colour);

}  // namespace velmiro
