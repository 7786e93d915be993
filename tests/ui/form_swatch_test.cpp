// SPDX-License-Identifier: MIT
#include "form_fixture.h"

namespace velmiro::ui {
namespace {

using testing::FormTest;

// Brush value 255 shows as pure red, so the swatch reads red from the low byte; on the 90 × 31
// swatch, (0, 0) and (89, 30) are outline corners and (45, 15) lies inside the fill.
TEST_F(FormTest, OpensWithARedSwatch) {
    EXPECT_EQ(form->Shape1->brushColour(), 255);
    EXPECT_EQ(form->Shape1->fillColour(), QColor(255, 0, 0));
    EXPECT_EQ(rr, 255);
    EXPECT_EQ(gg, 0);
    EXPECT_EQ(bb, 0);
    EXPECT_EQ(tt, 50);
    const QImage swatch = form->Shape1->grab().toImage();
    EXPECT_EQ(swatch.pixelColor(0, 0), QColor(Qt::black)) << "outline";
    EXPECT_EQ(swatch.pixelColor(89, 30), QColor(Qt::black));
    EXPECT_EQ(swatch.pixelColor(45, 15), QColor(255, 0, 0));
}

// Each case types four entries and clicks Button6; a colour of 0, 128, 255 packs as 0 + 128 × 256
// + 255 × 65536 = 16744448, a transparency of 250 is cut to 100 and written back, while -20 is
// kept as typed.
TEST_F(FormTest, SwatchTakesTheTypedColourAndLimitsTransparency) {
    const struct {
        const char *r, *g, *b, *t;
        std::int32_t expectedColour;
        std::int32_t expectedTransparency;
        const char* transparencyShown;
        const char* error;  // nullptr: none
        std::int32_t expectedRr, expectedGg, expectedBb;
    } cases[] = {
        {"255", "0", "0", "250", 255, 100, "100", nullptr, 255, 0, 0},
        {"255", "0", "0", "-20", 255, -20, "-20", nullptr, 255, 0, 0},
        {"0", "128", "255", "50", 16744448, 50, "50", nullptr, 0, 128, 255},
        // Values beyond 0..255 are not limited: 256 − 256 + 2^32 wraps to 0.
        {"256", "-1", "$10000", "0", 0, 0, "0", nullptr, 256, -1, 65536},
        // The first entry that isn't an integer ends the command: later values stay as they were.
        {"7", "x", "9", "101", 255, 50, "101", "''x'' は整数ではありません.", 7, 0, 0},
    };
    for (const auto& c : cases) {
        // Start each case from the window's opening values.
        rr = 255, gg = 0, bb = 0, tt = 50;
        form->Shape1->setBrushColour(255);
        // Cleared so each case sees only the errors its own click raised.
        errors.clear();
        form->Edit1->setText(c.r);
        form->Edit2->setText(c.g);
        form->Edit3->setText(c.b);
        form->Edit4->setText(c.t);
        form->Button6->click();
        SCOPED_TRACE(std::string(c.r) + " " + c.g + " " + c.b + " " + c.t);
        EXPECT_EQ(form->Shape1->brushColour(), c.expectedColour);
        EXPECT_EQ(tt, c.expectedTransparency);
        EXPECT_EQ(form->Edit4->text(), c.transparencyShown);
        EXPECT_EQ(rr, c.expectedRr);
        EXPECT_EQ(gg, c.expectedGg);
        EXPECT_EQ(bb, c.expectedBb);
        if (c.error) {
            // Exactly one error: the command stops at the first bad entry and reports nothing
            // more.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].text, QString::fromUtf8(c.error));
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST_F(FormTest, SwatchShowsTheLowTwentyFourBitsOfAnyValue) {
    // Low byte 0x56 is red, 0x34 green, 0x12 blue; the top byte 0x7F is ignored.
    form->Shape1->setBrushColour(static_cast<std::int32_t>(0x7F123456));
    EXPECT_EQ(form->Shape1->fillColour(), QColor(0x56, 0x34, 0x12));
    // -1 has all 24 low bits set, so the fill is white.
    form->Shape1->setBrushColour(-1);
    EXPECT_EQ(form->Shape1->fillColour(), QColor(255, 255, 255));
}

}  // namespace
}  // namespace velmiro::ui
