// SPDX-License-Identifier: MIT
// Files of formats velmiro-convert doesn't read are refused as what they are, never as
// damaged pictures, and a camera's raw file never as its small preview.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_test.h"

namespace velmiro {
namespace {

class ForeignFormats : public testing::ProgramTest {};

TEST_F(ForeignFormats, AreNamedInTheirMessage) {
    const struct {
        const char* file;
        const char* said;  // after "velmiro-convert: 'FILE': "
    } cases[] = {
        {"foreign-by-imagemagick.psd", "a Photoshop picture (PSD) is not read"},
        {"foreign-by-imagemagick.jp2", "a JPEG 2000 picture is not read"},
        {"foreign-by-imagemagick.j2k", "a JPEG 2000 picture is not read"},
        {"foreign-by-imagemagick.exr", "an OpenEXR picture is not read"},
        {"foreign-by-imagemagick.ico", "a Windows icon (ICO) is not read"},
        {"foreign-by-hand.pdf", "a PDF document is not read"},
        {"foreign-by-hand.svg", "an SVG drawing is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string input = fixture(c.file);
        EXPECT_EQ(program(quoted(input) + " " + quoted(path("out.png"))), 1);
        EXPECT_EQ(said, "velmiro-convert: '" + input + "': " + c.said +
                            "; velmiro-convert reads BMP, PNG, JPEG, TIFF, WebP, PBM, PGM, PPM, "
                            "PAM, GIF, HEIF, AVIF, JXL\n");
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
}

// A DNG's first directory is a small preview beside the sensor data.
TEST_F(ForeignFormats, ARawCameraFileIsNotConvertedAsItsPreview) {
    const std::string input = fixture("dng-version-by-exiftool.dng");
    EXPECT_EQ(program(quoted(input) + " " + quoted(path("out.png"))), 1);
    EXPECT_EQ(said, "velmiro-convert: '" + input +
                        "': a camera's raw sensor data is not read (the file's first picture is "
                        "only its preview)\n");
    EXPECT_FALSE(std::filesystem::exists(path("out.png")));
}

}  // namespace
}  // namespace velmiro
