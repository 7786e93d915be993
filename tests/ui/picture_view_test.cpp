// SPDX-License-Identifier: MIT
#include "ui/picture_view.h"

#include <gtest/gtest.h>

#include <random>

#include "support/picture_generators.h"

namespace velmiro::ui {
namespace {

// The view shows each picture pixel as it is, whichever part of it is painted: a part off the
// left and top edges, taller than one band of converted rows. 16-bit pictures show exactly the
// colours they are converted and saved with, in both common layouts.
TEST(PictureView, PaintsEveryPixelOfThePaintedPart) {
    std::mt19937 random(11);
    const struct {
        int bits;
        ChannelMasks masks;
    } formats[] = {{1, {}},  {4, {}}, {8, {}}, {16, {}}, {16, {0xF800, 0x07E0, 0x001F, 0}},
                   {24, {}}, {32, {}}};
    for (const auto [bits, masks] : formats) {
        SCOPED_TRACE(bits);
        PictureView view(nullptr);
        view.resize(101, 90);
        const Picture picture = testing::randomPicture(97, 77, bits, random, masks);
        view.setPicture(picture);
        const QRect part(13, 5, 70, 70);
        const QImage screen = view.grab(part).toImage();
        ASSERT_EQ(screen.size(), part.size());
        for (int y = 0; y < part.height(); ++y) {
            for (int x = 0; x < part.width(); ++x) {
                const ColourValue c = picture.pixel(part.x() + x, part.y() + y);
                ASSERT_EQ(screen.pixel(x, y) & 0xFFFFFF,
                          redOf(c) << 16 | greenOf(c) << 8 | blueOf(c))
                    << "at " << part.x() + x << ", " << part.y() + y;
            }
        }
    }
}

}  // namespace
}  // namespace velmiro::ui
