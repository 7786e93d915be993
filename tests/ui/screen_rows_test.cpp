// SPDX-License-Identifier: MIT
#include "ui/screen_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace velmiro::ui {
namespace {

// Every path this processor runs turns blue, green, red bytes into 0xFFRRGGBB, on rows of any
// length at any alignment, and writes nothing past the row.
TEST(ScreenRows, EverySupportedPathGivesOpaqueRgbPixels) {
    std::mt19937 random(3);
    for (RowPath path : supportedRowPaths()) {
        const ScreenRowConverter toScreen = selectScreenRowConverter(path);
        for (std::size_t pixels : {0u, 1u, 7u, 8u, 10u, 11u, 15u, 16u, 17u, 31u, 33u, 100u}) {
            const std::size_t offset = random() % 3;
            std::vector<std::uint8_t> bgr(offset + 3 * pixels);
            for (auto& byte : bgr) byte = static_cast<std::uint8_t>(random());
            std::vector<std::uint32_t> screen(pixels + 1, 0x12345678u);
            toScreen(bgr.data() + offset, screen.data(), pixels);

            std::vector<std::uint32_t> expected(pixels + 1, 0x12345678u);
            for (std::size_t i = 0; i < pixels; ++i) {
                const std::uint8_t* p = bgr.data() + offset + 3 * i;
                expected[i] =
                    0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            }
            ASSERT_EQ(screen, expected)
                << "path " << int(path) << ", " << pixels << " pixels at offset " << offset;
        }
    }
}

}  // namespace
}  // namespace velmiro::ui
