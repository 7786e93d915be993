// SPDX-License-Identifier: MIT
// HEIC and AVIF files written by name, read back by libheif's own tool; EXIF carried, the
// orientation said in HEIF's own way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "support/program_test.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using testing::bytesOf;

class Heif : public testing::ProgramTest {
  protected:
    // The file as heif-convert decodes it.
    std::optional<testing::ReferencePages> readByLibheif(const std::string& file) {
        const std::string png = path("heif-convert.png");
        if (std::system(("heif-convert '" + file + "' '" + png + "' > /dev/null").c_str()) != 0)
            return std::nullopt;
        return testing::referenceDecode(bytesOf(png));
    }
};

// Lossy outputs hold the converted picture up to the encoder's loss; AVIF in libheif's lossless
// mode within one level (as heif-enc -L gives it: libheif's RGB of AV1 rounds once).
TEST_F(Heif, EachIsWrittenByItsNameAndReadBackByLibheif) {
    const struct {
        const char* output;
        const char* options;
        double meanError;
        int largestError;
    } cases[] = {
        {"out.heic", "", 4.0, 255}, {"out.avif", "", 4.0, 255}, {"out.avif", "--lossless", 0.5, 1}};
    const std::string input = quoted(fixture("basn2c08.png"));
    ASSERT_EQ(program("-m 2 " + input + " " + quoted(path("expected.png"))), 0) << said;
    const auto expected = testing::referenceDecode(bytesOf(path("expected.png")));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.options);
        ASSERT_EQ(
            program(std::string("-m 2 ") + c.options + " " + input + " " + quoted(path(c.output))),
            0)
            << said;
        const auto read = readByLibheif(path(c.output));
        ASSERT_TRUE(read && expected);
        const auto& a = read->front().rgba;
        const auto& b = expected->front().rgba;
        ASSERT_EQ(a.size(), b.size());
        double total = 0;
        int largest = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            total += std::abs(int(a[i]) - int(b[i]));
            largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
        }
        EXPECT_LE(total / double(a.size()), c.meanError);
        EXPECT_LE(largest, c.largestError);
    }
}

// A 16-bit picture (every 16-bit level once, in grey) is written deep, not cut to 8 bits: in
// 10 bits, and AVIF without loss in 12 (libheif's AV1 profile takes no other), read back by
// heif-convert, which shifts them to the top of 16 bits. Without loss each level is the
// input's rounded; lossy ones within the codec's loss, with more than twice the levels 8 bits
// hold.
TEST_F(Heif, SixteenBitPicturesAreWrittenDeep) {
    const struct {
        const char* output;
        const char* options;
        int bits;
        double meanError;  // in the output's levels
    } cases[] = {{"out.heic", "", 10, 2.0},
                 {"out.avif", "", 10, 2.0},
                 {"out.heic", "--lossless", 10, 0},
                 {"out.avif", "--lossless", 12, 0}};
    const std::string input = fixture("every-16-bit-level.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.options);
        ASSERT_EQ(program(std::string("-n 0 ") + c.options + " " + quoted(input) + " " +
                          quoted(path(c.output))),
                  0)
            << said;
        const auto read = readByLibheif(path(c.output));
        ASSERT_TRUE(read);
        ASSERT_EQ(read->front().bits, 16);
        const auto& rgba = read->front().rgba;
        ASSERT_EQ(rgba.size(), std::size_t(65536) * 8);
        const std::uint32_t top = (1u << c.bits) - 1;
        double total = 0;
        std::set<int> levels;
        for (std::uint32_t v = 0; v < 65536; ++v) {
            std::uint16_t red;
            std::memcpy(&red, &rgba[8 * std::size_t(v)], 2);
            const int level = red >> (16 - c.bits);
            levels.insert(level);
            total += std::abs(level - int((v * top + 32767) / 65535));
        }
        EXPECT_LE(total / 65536, c.meanError);
        EXPECT_GT(levels.size(), 512u) << "more than 8 bits";
    }
}

// --depth 36 writes every picture in 12 bits a sample: heif-convert reads back 12-bit levels
// (shifted to the top of 16 bits, so the lowest four are clear) and more of them than 10 bits
// hold; lossy within the codec's loss, without it each level the input's rounded. Another
// format is refused for it, not written at its own depth in silence.
TEST_F(Heif, TwelveBitsAreWrittenWhereAskedFor) {
    const struct {
        const char* output;
        const char* options;
        double meanError;  // in 12-bit levels
    } cases[] = {{"out.heic", "", 8.0},
                 {"out.avif", "", 8.0},
                 {"out.heic", "--lossless", 0},
                 {"out.avif", "--lossless", 0}};
    const std::string input = fixture("every-16-bit-level.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.options);
        ASSERT_EQ(program(std::string("-n 0 --depth 36 ") + c.options + " " + quoted(input) + " " +
                          quoted(path(c.output))),
                  0)
            << said;
        const auto read = readByLibheif(path(c.output));
        ASSERT_TRUE(read);
        const auto& rgba = read->front().rgba;
        ASSERT_EQ(rgba.size(), std::size_t(65536) * 8);
        double total = 0;
        std::set<int> levels;
        int lowBits = 0;
        for (std::uint32_t v = 0; v < 65536; ++v) {
            std::uint16_t red;
            std::memcpy(&red, &rgba[8 * std::size_t(v)], 2);
            lowBits |= red & 15;
            levels.insert(red >> 4);
            total += std::abs((red >> 4) - int((v * 4095 + 32767) / 65535));
        }
        EXPECT_EQ(lowBits, 0) << "12 bits, not 16";
        EXPECT_GT(levels.size(), 2048u) << "more than 10 bits";
        EXPECT_LE(total / 65536, c.meanError);
    }
    // An 8-bit picture too: each level scaled to 12 bits (within one, AV1's RGB rounding).
    const std::string narrow = fixture("basn2c08.png");
    ASSERT_EQ(
        program("-n 0 --depth 36 --lossless " + quoted(narrow) + " " + quoted(path("narrow.avif"))),
        0)
        << said;
    const auto original = testing::referenceDecode(bytesOf(narrow));
    const auto widened = readByLibheif(path("narrow.avif"));
    ASSERT_TRUE(original && widened);
    const auto& in = original->front().rgba;
    const auto& out = widened->front().rgba;
    ASSERT_EQ(out.size(), 2 * in.size());
    int largest = 0, lowBits = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i % 4 == 3) continue;  // opacity: none in the file, so all of 16 bits
        std::uint16_t level;
        std::memcpy(&level, &out[2 * i], 2);
        lowBits |= level & 15;
        largest = std::max(largest, std::abs((level >> 4) - int((in[i] * 4095 + 127) / 255)));
    }
    EXPECT_EQ(lowBits, 0) << "12 bits, not 16";
    EXPECT_LE(largest, 1);
    EXPECT_NE(program("--depth 36 " + quoted(input) + " " + quoted(path("out.png"))), 0);
    EXPECT_NE(said.find("12 bits are written into HEIF and AVIF files alone"), std::string::npos)
        << said;
}

}  // namespace
}  // namespace velmiro
