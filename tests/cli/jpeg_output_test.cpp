// SPDX-License-Identifier: MIT
// JPEG outputs as small as libjpeg-turbo's own tool makes them, their colour detail sampled as
// the input's or as the quality calls for, their density in the input's unit.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

    // A PPM of black pixels that takes no room on disk, read top row first as a JPEG is
    // written: its header, then a hole as long as its rows.
    void writeSparsePpm(const std::string& name, int width, int height) {
        const std::string header =
            "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        std::ofstream(path(name), std::ios::binary) << header;
        std::filesystem::resize_file(path(name),
                                     header.size() + std::uintmax_t(width) * height * 3);
    }

    // Whether the luminance AC table is the standard one (JPEG's Annex K), as djpeg traces the
    // Huffman tables it reads.
    static bool hasStandardTables(const std::string& jpeg) {
        FILE* trace = ::popen(
            ("djpeg -verbose -verbose -scale 1/8 '" + jpeg + "' 2>&1 >/dev/null").c_str(), "r");
        std::string text;
        char line[256];
        while (trace && std::fgets(line, sizeof line, trace)) text += line;
        if (trace) ::pclose(trace);
        const std::size_t table = text.find("Define Huffman Table 0x10\n");
        EXPECT_NE(table, std::string::npos) << text;
        std::istringstream counts(text.substr(table + 26));
        std::vector<int> bits(16);
        for (int& count : bits) counts >> count;
        return bits == std::vector<int>{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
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

// Huffman tables made for the picture make libjpeg hold all of its coefficients: they are made
// up to 72 MiB of them (a 24-megapixel photo at 4:2:0, 12 at 4:4:4), above it the standard
// tables are, and memory stays a few rows whatever the size: under a limit that the 12
// megapixels' coefficients alone would pass. The pictures are re-saved (-n 0): the writer is
// what is measured.
TEST_F(JpegOutput, TablesAreMadeForThePictureWhereItsCoefficientsFitASmallBudget) {
    const struct {
        int width, height;
        const char* options;
        bool standard;
    } cases[] = {
        {4000, 3000, "", false},                // 4:4:4, 68.7 MiB
        {4200, 3000, "", true},                 // 4:4:4, 72.1 MiB
        {5000, 4000, "--sampling 420", false},  // 57.3 MiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "×" + std::to_string(c.height) + " " + c.options);
        writeSparsePpm("in.ppm", c.width, c.height);
        std::string limit;
#if !defined(VELMIRO_SANITIZED) && !defined(VELMIRO_EMULATED)
        // A sanitized or emulated program can't run under an address-space limit.
        if (c.standard) limit = "ulimit -v 60000;";
#endif
        ASSERT_EQ(program("-n 0 " + std::string(c.options) + " " + quoted(path("in.ppm")) + " " +
                              quoted(path("out.jpg")),
                          limit),
                  0)
            << said;
        EXPECT_EQ(hasStandardTables(path("out.jpg")), c.standard);
    }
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
