// SPDX-License-Identifier: MIT
// What a photo carries beside its pixels: kept where the output holds it, and where it can't,
// left out with a word, never in silence.
#include <gtest/gtest.h>

#include <string>

#include "support/program_test.h"

namespace velmiro {
namespace {

class Metadata : public testing::ProgramTest {};

TEST_F(Metadata, WhatTheOutputCantHoldIsNamedOnce) {
    const std::string photo = fixture("exif-and-xmp-by-exiftool.jpg");  // 118 + 2842 bytes
    const std::string large = fixture("exif-70k-by-pillow.png");        // 70028 bytes of EXIF
    const struct {
        std::string input;
        std::string output;
        std::string said;  // after "velmiro-convert: 'OUTPUT': written without its "
    } cases[] = {
        {photo, "out.bmp",
         "EXIF (118 bytes), which a bmp file can't hold\n|XMP (2842 bytes), which a bmp file "
         "can't hold\n"},
        {photo, "out.tiff", "EXIF (118 bytes), which a tiff file can't hold\n"},
        {photo, "out.png", ""},
        {photo, "out.webp", ""},
        {photo, "out.jpg", ""},
        {large, "out.jpg", "EXIF (70028 bytes), which a jpeg file can't hold\n"},
        {large, "out.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " into " + c.output);
        std::string expected;
        for (std::size_t from = 0; from < c.said.size();) {
            const std::size_t bar = std::min(c.said.find('|', from), c.said.size());
            expected += "velmiro-convert: '" + path(c.output) + "': written without its " +
                        c.said.substr(from, bar - from);
            from = bar + 1;
        }
        EXPECT_EQ(program(quoted(c.input) + " " + quoted(path(c.output))), 0);
        EXPECT_EQ(said, expected);
        EXPECT_EQ(program("--quiet " + quoted(c.input) + " " + quoted(path(c.output))), 0);
        EXPECT_EQ(said, "");
    }
}

}  // namespace
}  // namespace velmiro
