// SPDX-License-Identifier: MIT
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmiro {
namespace {

// Copy construction and assignment must be deep: writes to either side after the copy stay on that
// side.
TEST(Picture, CopiesAreIndependent) {
    Picture original(3, 2, 24);
    original.setPixel(1, 1, 0x123456);
    Picture copy = original;
    copy.setPixel(1, 1, 0xABCDEF);
    Picture assigned;
    assigned = original;
    original.setPixel(0, 0, 0x010203);
    EXPECT_EQ(copy.pixel(1, 1), 0xABCDEFu);
    EXPECT_EQ(assigned.pixel(1, 1), 0x123456u);
    // The original's write to (0,0) came after the assignment, so the assigned picture still reads
    // black there.
    EXPECT_EQ(assigned.pixel(0, 0), 0u);
    EXPECT_EQ(original.pixel(1, 1), 0x123456u);
}

// Assignment between pictures of other sizes and formats, into a buffer too small or large
// enough, and onto itself.
TEST(Picture, AssignmentTakesEverythingOfTheSource) {
    Picture small(3, 2, 24);
    small.setPixel(2, 1, 0x123456);
    Picture large(40, 30, 32);
    large.setPixel(39, 29, 0x445566);
    large.setResolution({100, 200});

    // The target first grows from 3×2 at 24 bits to 40×30 at 32 bits with a resolution, then
    // shrinks back to the small picture.
    Picture target = small;
    target = large;
    EXPECT_EQ(target, large);
    target = small;  // into the larger buffer
    EXPECT_EQ(target, small);
    // A smaller picture assigned into the larger buffer takes only its own byte count, and no
    // leftover bytes follow it.
    EXPECT_EQ(target.bytes().size(), small.bytes().size());
    // Assigning through a reference to itself must leave the picture unchanged.
    const Picture& alias = target;
    target = alias;
    EXPECT_EQ(target, small);
}

// A new picture is black, small or large, also where a freed one held other bytes.
TEST(Picture, NewPicturesStartAtZero) {
    // A 7×7 picture and a 1100×1100 picture, about 3.6 MB, which may take their memory by
    // different routes.
    for (int side : {7, 1100}) {  // a heap buffer, and one of its own mapping
        {
            // The filled picture is freed before the fresh one is made, so memory it reused would
            // show 0xFF unless it is zeroed.
            Picture used(side, side, 24);
            std::fill(used.bytes().begin(), used.bytes().end(), std::uint8_t{0xFF});
        }
        const Picture fresh(side, side, 24);
        EXPECT_TRUE(std::all_of(fresh.bytes().begin(), fresh.bytes().end(), [](std::uint8_t byte) {
            return byte == 0;
        })) << side;
    }
}

// Each row holds width × bits rounded up to whole bytes and then to a multiple of 4, so 33 one-bit
// pixels take 5 bytes padded to 8, and five 24-bit pixels take 15 bytes padded to 16.
TEST(Picture, RowsArePaddedToFourBytes) {
    EXPECT_EQ(Picture(1, 1, 1).bytesPerRow(), 4u);
    EXPECT_EQ(Picture(33, 1, 1).bytesPerRow(), 8u);
    EXPECT_EQ(Picture(3, 1, 4).bytesPerRow(), 4u);
    EXPECT_EQ(Picture(5, 1, 24).bytesPerRow(), 16u);
    EXPECT_EQ(Picture(1152, 1, 24).bytesPerRow(), 3456u);
    EXPECT_EQ(Picture(3, 1, 16).bytesPerRow(), 8u);
}

TEST(Picture, TrueColourStoresEveryValueExactly) {
    Picture rgb(2, 1, 24);
    Picture rgba(2, 1, 32);
    // With 4-byte pixels, byte 7 is byte 3 of pixel 1, its alpha, and setPixel must not touch it.
    rgba.row(0)[7] = 0x80;  // alpha of pixel 1
    for (ColourValue c : {0x000000u, 0xFFFFFFu, 0x0180FEu, 0x123456u}) {
        rgb.setPixel(1, 0, c);
        rgba.setPixel(1, 0, c);
        EXPECT_EQ(rgb.pixel(1, 0), c);
        EXPECT_EQ(rgba.pixel(1, 0), c);
        EXPECT_EQ(rgba.row(0)[7], 0x80) << "alpha kept";
    }
    rgb.setPixel(0, 0, colourValue(1, 2, 3));
    // colourValue(1, 2, 3) has red 1 and blue 3, and the bytes are stored blue first.
    EXPECT_EQ(rgb.row(0)[0], 3);  // stored blue, green, red
    EXPECT_EQ(rgb.row(0)[2], 1);
}

TEST(Picture, MaskedChannelsScaleAndRoundTrip) {
    // A masked value scales to 0–255 as value × 255 / maximum, rounded to nearest, and a zero mask
    // always reads 0.
    EXPECT_EQ(readChannel(0x1F, 0x1F), 255u);
    EXPECT_EQ(readChannel(0x01, 0x1F), 8u);    // 255 / 31 = 8.2
    EXPECT_EQ(readChannel(0x10, 0x1F), 132u);  // 16 × 255 / 31 = 131.6
    EXPECT_EQ(readChannel(0x3FF, 0x3FF), 255u);
    EXPECT_EQ(readChannel(0x200, 0x3FF), 128u);  // 10 bits: 512 × 255 / 1023 = 127.6
    EXPECT_EQ(readChannel(0xFFFFFFFF, 0), 0u);
    // writeChannel inverts the scaling: 132 × 31 / 255 = 16.05 becomes 16, placed at the mask's
    // shift of 10.
    EXPECT_EQ(writeChannel(132, 0x7C00), 0x10u << 10);
    EXPECT_EQ(writeChannel(255, 0xFFFFFFFF), 0xFFFFFFFFu);
    // For channel widths of 1 to 8 bits at a shift of 3, every value survives a read followed by a
    // write.
    for (int bits = 1; bits <= 8; ++bits) {
        const std::uint32_t mask = ((1u << bits) - 1) << 3;
        for (std::uint32_t v = 0; v < (1u << bits); ++v)
            EXPECT_EQ(writeChannel(readChannel(v << 3, mask), mask), v << 3) << bits << " bits";
    }
}

TEST(Picture, SixteenBitPixelsKeepUnmaskedBits) {
    Picture picture(1, 1, 16);  // 5-5-5: bit 15 unused
    // Setting bit 15, which no 5-5-5 mask covers, must leave it in place through setPixel.
    picture.row(0)[1] = 0x80;
    picture.setPixel(0, 0, colourValue(255, 0, 255));
    EXPECT_EQ(picture.row(0)[0] | (picture.row(0)[1] << 8), 0x8000 | 0x7C00 | 0x001F);
    EXPECT_EQ(picture.pixel(0, 0), colourValue(255, 0, 255));
    Picture rgb565(1, 1, 16, {}, {0xF800, 0x07E0, 0x001F, 0});
    // With 5-6-5 masks, red 8 stores as round(8 × 31 / 255) = 1 and reads back as round(255 / 31)
    // = 8, and green 4 stores as 1 of 63 and reads back as 4.
    rgb565.setPixel(0, 0, colourValue(8, 4, 8));
    EXPECT_EQ(rgb565.pixel(0, 0), colourValue(8, 4, 8));
}

TEST(Picture, PaletteWritesTakeTheNearestEntry) {
    // Indices 1 and 3 hold the same colour, to test how ties between entries are broken.
    const std::vector<ColourValue> table = {colourValue(0, 0, 0), colourValue(200, 0, 0),
                                            colourValue(0, 0, 200), colourValue(200, 0, 0)};
    for (int bits : {1, 4, 8}) {
        Picture picture(9, 1, bits, table);
        // The squared distance to (200,0,0) is 2600, against 22600 to black, so entry 1 is chosen.
        picture.setPixel(8, 0, colourValue(150, 10, 0));
        EXPECT_EQ(picture.pixel(8, 0), colourValue(200, 0, 0)) << bits;
        // The squared distance is 20000 to black, to (200,0,0) and to (0,0,200) alike, so index 0
        // wins.
        picture.setPixel(7, 0, colourValue(100, 0, 100));  // equidistant from all: lowest index
        EXPECT_EQ(picture.pixel(7, 0), 0u) << bits;
        EXPECT_EQ(picture.pixel(6, 0), 0u) << bits;
    }
    Picture eightBit(2, 1, 8, table);
    eightBit.setPixel(0, 0, colourValue(190, 0, 0));
    // An 8-bit pixel's byte is its index, so the tie between entries 1 and 3 must store 1.
    EXPECT_EQ(eightBit.row(0)[0], 1) << "the lower of two equal entries";
}

TEST(Picture, IndexBeyondTheColourTableReadsBlack) {
    Picture picture(2, 1, 8, {colourValue(1, 2, 3)});
    picture.row(0)[0] = 0;
    // Index 200 lies past the one-entry table.
    picture.row(0)[1] = 200;
    EXPECT_EQ(picture.pixel(0, 0), colourValue(1, 2, 3));
    EXPECT_EQ(picture.pixel(1, 0), 0u);
    Picture packed(4, 1, 4, {colourValue(9, 9, 9), colourValue(7, 7, 7)});
    // At 4 bits, two pixels share a byte with the first in the high nibble, so 0x1F gives indices
    // 1 and 15.
    packed.row(0)[0] = 0x1F;  // pixel 0 index 1, pixel 1 index 15
    EXPECT_EQ(packed.pixel(0, 0), colourValue(7, 7, 7));
    EXPECT_EQ(packed.pixel(1, 0), 0u);
}

TEST(Picture, RejectsImpossibleFormats) {
    // 2 bits per pixel is not a depth a picture takes, a negative width is refused, and 32768 ×
    // 16384 pixels is refused as too large.
    EXPECT_THROW(Picture(1, 1, 2), std::invalid_argument);
    EXPECT_THROW(Picture(-1, 1, 24), std::invalid_argument);
    EXPECT_THROW(Picture(1 << 15, 1 << 14, 24), std::invalid_argument);
    EXPECT_TRUE(Picture().isEmpty());
}

}  // namespace
}  // namespace velmiro
