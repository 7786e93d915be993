#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/colour.h"
#include "picture/large_buffer.h"

namespace velmiro {

// Where each channel sits in a 16- or 32-bit pixel. A channel with mask 0 reads as 0.
struct ChannelMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    std::uint32_t alpha = 0;
    friend bool operator==(const ChannelMasks&, const ChannelMasks&) = default;
};

inline constexpr ChannelMasks kDefaultMasks16{0x7C00, 0x03E0, 0x001F, 0};
inline constexpr ChannelMasks kDefaultMasks32{0x00FF0000, 0x0000FF00, 0x000000FF, 0};

struct Resolution {
    std::int32_t xPixelsPerMetre = 0;
    std::int32_t yPixelsPerMetre = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// The largest picture the program holds (1 GiB at 32 bits a pixel).
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// A raster picture in one of the BMP pixel formats: 1, 4 or 8 bits a pixel with a colour
// table, 16 or 32 bits with channel masks, or 24 bits stored blue, green, red. Rows are kept
// top row first, each padded to a multiple of 4 bytes as in a BMP file. Copies are deep.
class Picture {
  public:
    Picture() = default;
    // Every pixel starts as 0: index 0, or black. Masks of 0 mean the depth's default masks.
    Picture(int width, int height, int bitsPerPixel, std::vector<ColourValue> colourTable = {},
            ChannelMasks masks = {});
    // Deep copies. The pixel bytes go by memcpy, which fills fresh memory several times faster
    // than the element-wise copy a vector of them would make.
    Picture(const Picture& other);
    Picture& operator=(const Picture& other);
    Picture(Picture&&) noexcept = default;
    Picture& operator=(Picture&&) noexcept = default;
    ~Picture() = default;

    static bool isSupportedDepth(int bitsPerPixel);
    static std::size_t bytesPerRowFor(int width, int bitsPerPixel);
    static ChannelMasks defaultMasks(int bitsPerPixel);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    bool hasColourTable() const { return bitsPerPixel_ <= 8; }
    const std::vector<ColourValue>& colourTable() const { return colourTable_; }
    // The masks in use; meaningful for 16 and 32 bits only.
    const ChannelMasks& masks() const { return masks_; }
    bool hasDefaultMasks() const { return masks_ == defaultMasks(bitsPerPixel_); }

    Resolution resolution() const { return resolution_; }
    void setResolution(Resolution resolution) { resolution_ = resolution; }

    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * bytesPerRow_; }
    const std::uint8_t* row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * bytesPerRow_;
    }
    std::span<std::uint8_t> bytes() { return pixels_; }
    std::span<const std::uint8_t> bytes() const { return pixels_; }

    // The colour of pixel (x, y); an index beyond the colour table reads as black.
    ColourValue pixel(int x, int y) const;
    // Stores the colour exactly at 24 and 32 bits, the nearest representable colour at 16 bits
    // and the nearest colour-table entry (lowest index on a tie) for palette pictures.
    // Bits outside the colour masks (a 32-bit pixel's alpha) are kept.
    void setPixel(int x, int y, ColourValue colour);

    friend bool operator==(const Picture&, const Picture&) = default;

  private:
    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 24;
    std::vector<ColourValue> colourTable_;
    ChannelMasks masks_;
    Resolution resolution_;
    std::size_t bytesPerRow_ = 0;
    ByteBuffer pixels_;
};

// Decoding and encoding one masked channel, shared by the pixel access and the fast paths.
std::uint32_t readChannel(std::uint32_t pixel, std::uint32_t mask);
std::uint32_t writeChannel(std::uint32_t level, std::uint32_t mask);
// The colour-table index nearest to a colour: smallest squared RGB distance, lowest index first.
std::uint8_t nearestColourIndex(const std::vector<ColourValue>& colourTable, ColourValue colour);

}  // namespace velmiro
