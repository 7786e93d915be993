// SPDX-License-Identifier: MIT
#include "picture/depth_change.h"

#include <gtest/gtest.h>

#include <random>

#include "base/little_endian.h"
#include "support/picture_generators.h"

namespace velmiro {
namespace {

// 32-bit masks with an 8-bit alpha channel, taken from the shared constant so the expected alpha
// mask below matches it.
constexpr ChannelMasks kAlpha32 = kAlphaMasks32;
// Four bits for each channel, in the same field order as the 10-10-10 case below, with the alpha
// mask last in the top nibble.
constexpr ChannelMasks kAlpha16{0x0F00, 0x00F0, 0x000F, 0xF000};

// Every depth change shows the same colours; at 32 bits opacity is kept where there is any.
TEST(DepthChange, KeepsEveryColourAndTheOpacity) {
    // A fixed seed draws the same random pictures on every run, so a failing case can be
    // reproduced.
    std::mt19937 random(9);
    const struct {
        const char* name;
        Picture picture;
        bool opacity;
    } cases[] = {
        {"1-bit palette", testing::randomPicture(13, 5, 1, random), false},
        {"8-bit palette", testing::randomPicture(13, 5, 8, random), false},
        {"16-bit 5-5-5", testing::randomPicture(13, 5, 16, random), false},
        {"16-bit 4-4-4-4", testing::randomPicture(13, 5, 16, random, kAlpha16), true},
        {"24-bit", testing::randomPicture(13, 5, 24, random), false},
        {"32-bit", testing::randomPicture(13, 5, 32, random), false},
        {"32-bit with opacity", testing::randomPicture(13, 5, 32, random, kAlpha32), true},
        {"32-bit 10-10-10",
         testing::randomPicture(13, 5, 32, random, {0x3FF00000, 0xFFC00, 0x3FF, 0}), false},
    };
    for (const auto& c : cases) {
        for (int bits : {24, 32}) {
            const Picture changed = withDepth(c.picture, bits);
            ASSERT_EQ(changed.bitsPerPixel(), bits) << c.name;
            EXPECT_EQ(changed.resolution(), c.picture.resolution()) << c.name;
            // Opacity can survive only a change to 32 bits from a source that has an alpha mask,
            // because a 24-bit pixel has no byte for it.
            const bool keeps = bits == 32 && c.opacity;
            EXPECT_EQ(changed.masks().alpha, keeps ? 0xFF000000u : 0u) << c.name << " " << bits;
            // This is read only when `keeps` is true, which needs a 16- or 32-bit source, so it is
            // 2 or 4 and never a fraction.
            const int bytes = c.picture.bitsPerPixel() / 8;
            for (int y = 0; y < c.picture.height(); ++y)
                for (int x = 0; x < c.picture.width(); ++x) {
                    ASSERT_EQ(changed.pixel(x, y), c.picture.pixel(x, y)) << c.name << " " << bits;
                    if (!keeps) continue;
                    // The raw little-endian value lets readChannel scale the source alpha, so a
                    // 4-bit alpha of 15 reads as 255.
                    const std::uint32_t raw = loadLittleEndian(c.picture.row(y) + x * bytes, bytes);
                    // Byte 3 of each 4-byte pixel is the 0xFF000000 channel.
                    ASSERT_EQ(changed.row(y)[4 * x + 3], readChannel(raw, c.picture.masks().alpha))
                        << c.name;
                }
        }
    }
    // A picture already in the form asked for is the same picture, its pixels shared.
    const Picture same = testing::randomPicture(4, 4, 32, random, kAlpha32);
    // No copy is made when the depth and masks already match.
    EXPECT_TRUE(withDepth(same, 32).sharesPixelsWith(same));
}

}  // namespace
}  // namespace velmiro
