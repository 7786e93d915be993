// SPDX-License-Identifier: MIT
// JPEG outputs as small as libjpeg-turbo's own tool makes them, their colour detail sampled as
// the input's or as the quality calls for, their density in the input's unit.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "support/program_test.h"

namespace velmiro {
namespace {

using testing::bytesOf;

class JpegOutput : public testing::ProgramTest {
  protected:
    // The chroma sampling a JPEG file says it has, as TurboJPEG reads it.
    static int samplingOf(const std::vector<std::uint8_t>& jpeg) {
        tjhandle handle = tjInitDecompress();
        int width = 0, height = 0, sampling = -1, colourspace = 0;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &sampling,
                            &colourspace);
        tjDestroy(handle);
        return sampling;
    }
};

TEST_F(JpegOutput, KeepsTheInputsSamplingElseFollowsTheQuality) {
    writeBmp("in.bmp", 96, 64);
    const struct {
        std::string input;
        std::string options;
        int sampling;
    } cases[] = {
        {path("in.bmp"), "", TJSAMP_444},  // the default quality, 92
        {path("in.bmp"), "-q 90", TJSAMP_444},
        {path("in.bmp"), "-q 89", TJSAMP_420},
        {path("in.bmp"), "-q 95 --sampling 422", TJSAMP_422},
        {fixture("sampled-444-q90.jpg"), "-q 75", TJSAMP_444},
        {fixture("sampled-422-q90.jpg"), "", TJSAMP_422},
        {fixture("sampled-444-q90.jpg"), "--sampling=420", TJSAMP_420},
        {fixture("sampled-411-q90.jpg"), "", TJSAMP_411},
        {fixture("sampled-440-q90.jpg"), "-q 80", TJSAMP_440},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.options);
        ASSERT_EQ(program(c.options + " " + quoted(c.input) + " " + quoted(path("out.jpg"))), 0)
            << said;
        EXPECT_EQ(samplingOf(bytesOf(path("out.jpg"))), c.sampling);
    }
    EXPECT_EQ(program("--sampling 411 " + quoted(path("in.bmp")) + " " + quoted(path("o.jpg"))), 2);
    EXPECT_EQ(said,
              "velmiro-convert: --sampling takes 444, 422 or 420, not 411\n"
              "Try 'velmiro-convert --help'.\n");
}

// The same pixels at the same quality and sampling come out no larger than cjpeg -optimize
// makes them: Huffman tables made for the picture.
TEST_F(JpegOutput, IsAsSmallAsTheCodecsOwnToolMakesIt) {
    ASSERT_EQ(program("-n 0 -q 85 --sampling 420 " + quoted(fixture("sampled-444-q90.jpg")) + " " +
                      quoted(path("out.jpg"))),
              0)
        << said;
    const std::size_t ours = bytesOf(path("out.jpg")).size();
    const std::size_t cjpeg =
        bytesOf(fixture("sampled-444-q90.cjpeg-q85-420-optimized.jpg")).size();
    EXPECT_LE(ours, cjpeg);
    EXPECT_GT(ours, cjpeg * 9 / 10);  // the same picture, not another
}

// A density given in dots an inch stays in inches (72 stays 72, not 28 a centimetre, which is
// 71.12), one given a centimetre stays so.
TEST_F(JpegOutput, KeepsTheUnitOfTheInputsDensity) {
    const struct {
        const char* input;
        int unit;  // JFIF's: 1 an inch, 2 a centimetre
        int x, y;
    } cases[] = {
        {"jfif-72x144-per-inch.jpg", 1, 72, 144},
        {"jfif-28x56-per-cm.jpg", 2, 28, 56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(program(quoted(fixture(c.input)) + " " + quoted(path("out.jpg"))), 0) << said;
        const std::vector<std::uint8_t> out = bytesOf(path("out.jpg"));
        ASSERT_GT(out.size(), 18u);
        ASSERT_EQ(std::string(out.begin() + 6, out.begin() + 11), std::string("JFIF\0", 5));
        EXPECT_EQ(out[13], c.unit);
        EXPECT_EQ(out[14] << 8 | out[15], c.x);
        EXPECT_EQ(out[16] << 8 | out[17], c.y);
    }
}

}  // namespace
}  // namespace velmiro
