// SPDX-License-Identifier: MIT
#include "convert/red_cyan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>

#include "convert/row_converters.h"
#include "support/picture_generators.h"

namespace velmiro {
namespace {

struct ColourCase {
    Method method;
    int t;
    ColourValue before;
    ColourValue after;
};

constexpr ColourValue rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return colourValue(r, g, b);
}

// n / d rounded to the nearest integer, an exact half to even, by the floating-point unit in
// its default rounding mode: every quotient here is exact or far from a tie.
int exactRound(int n, int d) {
    return static_cast<int>(std::nearbyint(static_cast<double>(n) / d));
}

TEST(RedCyan, ConvertsColoursByEveryMethod) {
    const ColourCase cases[] = {
        {Method::TwoColourAverage, 50, rgb(200, 100, 51), rgb(138, 38, 38)},  // the defaults
        {Method::Average, 50, rgb(1, 1, 2),
         rgb(0, 1, 1)},  // C2 = round(1.5) = 2, R2 = round(0.5) = 0
        {Method::Average, 50, rgb(3, 2, 3),
         rgb(2, 1, 1)},  // C2 = round(2.5) = 2, R2 = round(1.5) = 2
        {Method::Average, 50, rgb(200, 100, 100), rgb(100, 50, 50)},
        {Method::Average, 50, rgb(100, 50, 50), rgb(50, 25, 25)},
        {Method::Maximum, 100, rgb(10, 20, 200), rgb(10, 200, 200)},
        {Method::Maximum, 100, rgb(10, 90, 90), rgb(10, 90, 90)},
        {Method::Minimum, 100, rgb(10, 20, 200), rgb(10, 20, 20)},
        {Method::Minimum, 100, rgb(10, 90, 90), rgb(10, 90, 90)},
        {Method::Green, 50, rgb(255, 101, 7), rgb(128, 50, 50)},  // 127.5 → 128, 50.5 → 50
        {Method::TwoColourGreen, 50, rgb(0, 255, 0), rgb(128, 128, 128)},  // 127.5 → 128
        {Method::TwoColourGreen, 30, rgb(100, 200, 0), rgb(130, 60, 60)},
        // t = 0: methods 0 to 3 give black, 4 and 5 keep red alone.
        {Method::Average, 0, rgb(255, 255, 255), rgb(0, 0, 0)},
        {Method::Green, 0, rgb(9, 8, 7), rgb(0, 0, 0)},
        {Method::TwoColourAverage, 0, rgb(77, 200, 100), rgb(77, 0, 0)},
        {Method::TwoColourGreen, 0, rgb(77, 200, 100), rgb(77, 0, 0)},
        // t = 100: methods 0 to 3 give (R, C2, C2), 4 and 5 the grey C2.
        {Method::Average, 100, rgb(7, 1, 4), rgb(7, 2, 2)},           // 2.5 → 2
        {Method::TwoColourAverage, 100, rgb(7, 1, 6), rgb(4, 4, 4)},  // 3.5 → 4
        {Method::TwoColourGreen, 100, rgb(7, 1, 6), rgb(1, 1, 1)},
    };
    for (const ColourCase& c : cases)
        EXPECT_EQ(convertColour(c.before, c.method, c.t), c.after)
            << "method " << int(c.method) << " t " << c.t << " colour " << std::hex << c.before;
}

TEST(RedCyan, RoundsExactHalvesToEven) {
    EXPECT_EQ(roundHalfEvenDiv2(1), 0);
    EXPECT_EQ(roundHalfEvenDiv2(3), 2);
    EXPECT_EQ(roundHalfEvenDiv2(5), 2);
    EXPECT_EQ(roundHalfEvenDiv2(7), 4);
    EXPECT_EQ(roundHalfEvenDiv100(50), 0);
    EXPECT_EQ(roundHalfEvenDiv100(150), 2);
    EXPECT_EQ(roundHalfEvenDiv100(250), 2);
    EXPECT_EQ(roundHalfEvenDiv100(251), 3);
    EXPECT_EQ(roundHalfEvenDiv100(249), 2);
    EXPECT_EQ(roundHalfEvenDiv100(25500), 255);
    for (int n = 0; n <= 25500; ++n) ASSERT_EQ(roundHalfEvenDiv100(n), exactRound(n, 100)) << n;
}

// The conversion with exact rational arithmetic, independent of the program's integer tricks.
ColourValue exactConversion(ColourValue colour, Method method, int t) {
    const int R = int(redOf(colour)), G = int(greenOf(colour)), B = int(blueOf(colour));
    const int C2 = method == Method::Average || method == Method::TwoColourAverage
                       ? exactRound(G + B, 2)
                   : method == Method::Maximum ? std::max(G, B)
                   : method == Method::Minimum ? std::min(G, B)
                                               : G;
    const bool blends = method == Method::TwoColourAverage || method == Method::TwoColourGreen;
    const int R2 = blends ? exactRound(t * C2 + (100 - t) * R, 100) : exactRound(R * t, 100);
    const int G2 = exactRound(C2 * t, 100);
    return rgb(std::uint32_t(R2), std::uint32_t(G2), std::uint32_t(G2));
}

// Every green and blue, with reds that meet every tie, by every method at every percentage.
TEST(RedCyan, EveryColourMatchesExactArithmetic) {
    for (int method = 0; method < kMethodCount; ++method)
        for (int t = 0; t <= 100; ++t)
            for (std::uint32_t gb = 0; gb < 65536; gb += (t % 10 == 0 ? 1 : 97)) {
                const ColourValue c = rgb((gb * 7 + t) & 0xFF, gb >> 8, gb & 0xFF);
                ASSERT_EQ(convertColour(c, Method(method), t),
                          exactConversion(c, Method(method), t))
                    << "method " << method << " t " << t << " colour " << std::hex << c;
            }
}

TEST(RedCyan, ConversionsBuildOnOneAnother) {
    Picture picture(1, 1, 24);
    picture.setPixel(0, 0, rgb(200, 100, 100));
    convertPicture(picture, Method::Average, 50);
    EXPECT_EQ(picture.pixel(0, 0), rgb(100, 50, 50));
    convertPicture(picture, Method::Average, 50);
    EXPECT_EQ(picture.pixel(0, 0), rgb(50, 25, 25));
}

// Every path limits the percentage, the 16-bit table path of tall pictures among them.
TEST(RedCyan, PercentageIsLimitedToZeroToHundred) {
    std::mt19937 random(8);
    const Picture pictures[] = {
        testing::randomPicture(7, 3, 24, random), testing::randomPicture(7, 3, 32, random),
        testing::randomPicture(300, 240, 16, random), testing::randomPicture(7, 3, 8, random)};
    for (const Picture& picture : pictures)
        for (int method = 0; method < kMethodCount; ++method) {
            Picture above = picture, hundred = picture, below = picture, zero = picture;
            convertPicture(above, Method(method), 150);
            convertPicture(hundred, Method(method), 100);
            convertPicture(below, Method(method), -5);
            convertPicture(zero, Method(method), 0);
            EXPECT_EQ(above, hundred) << picture.bitsPerPixel() << " bits, method " << method;
            EXPECT_EQ(below, zero) << picture.bitsPerPixel() << " bits, method " << method;
        }
}

TEST(RedCyan, EmptyPictureHasNothingToVisit) {
    Picture empty;
    convertPicture(empty, Method::Average, 50);
    convertPixelByPixel(empty, Method::Average, 50);
    EXPECT_TRUE(empty.isEmpty());
}

// Converts the row the way convertColour does, pixel by pixel.
std::vector<std::uint8_t> expectedRow(std::vector<std::uint8_t> row, std::size_t offset,
                                      std::size_t pixels, int bytesPerPixel, Method method, int t) {
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = row.data() + offset + i * bytesPerPixel;
        const ColourValue c = convertColour(colourValue(p[2], p[1], p[0]), method, t);
        p[0] = static_cast<std::uint8_t>(blueOf(c));
        p[1] = static_cast<std::uint8_t>(greenOf(c));
        p[2] = static_cast<std::uint8_t>(redOf(c));
    }
    return row;
}

// The fastest path the processor has is the one conversions take: NEON on every 64-bit Arm
// processor, at least SSE2 on x86-64. The path is printed, so a log says which ran.
TEST(RedCyanRows, TheProcessorsFastestPathIsChosen) {
    constexpr const char* kNames[] = {"scalar", "sse2", "avx2", "avx512", "neon"};
    const RowPath chosen = supportedRowPaths().back();
    std::cout << "row path: " << kNames[static_cast<int>(chosen)] << std::endl;
#if defined(__aarch64__)
    EXPECT_EQ(chosen, RowPath::Neon);
#elif defined(__x86_64__)
    EXPECT_NE(chosen, RowPath::Scalar);
#endif
    for (int bytesPerPixel : {3, 4})
        EXPECT_EQ(selectRowConverter(Method::Average, bytesPerPixel),
                  selectRowConverter(Method::Average, bytesPerPixel, chosen));
}

// Every row path this processor runs, on rows of any length at any alignment: the lengths
// straddle the 4-, 16- and 64-pixel steps of the vector paths.
TEST(RedCyanRows, EverySupportedPathMatchesTheColourFunction) {
    std::mt19937 random(5);
    for (RowPath path : supportedRowPaths()) {
        for (int bytesPerPixel : {3, 4}) {
            for (int method = 0; method < kMethodCount; ++method) {
                for (int t : {0, 1, 33, 50, 99, 100}) {
                    const ConversionTables tables(Method(method), t);
                    const RowConverter converter =
                        selectRowConverter(Method(method), bytesPerPixel, path);
                    for (std::size_t pixels : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 33u, 63u,
                                               64u, 65u, 101u, 129u, 200u}) {
                        const std::size_t offset = random() % 4;  // rows need no alignment
                        std::vector<std::uint8_t> before(offset + pixels * bytesPerPixel + 5);
                        for (auto& byte : before) byte = static_cast<std::uint8_t>(random());
                        std::vector<std::uint8_t> after = before;
                        converter(after.data() + offset, pixels, tables);
                        ASSERT_EQ(after, expectedRow(before, offset, pixels, bytesPerPixel,
                                                     Method(method), t))
                            << "path " << int(path) << ", " << bytesPerPixel << " bytes, method "
                            << method << ", t " << t << ", " << pixels << " pixels at offset "
                            << offset;
                    }
                }
            }
        }
    }
}

// Every pair of green and blue, each with a red that runs through all values, so that every
// rounding tie of the cyan level and of red is met by every path.
TEST(RedCyanRows, EverySupportedPathMatchesOnEveryGreenAndBlue) {
    constexpr std::size_t kPixels = 65536;
    for (int bytesPerPixel : {3, 4}) {
        std::vector<std::uint8_t> before(kPixels * bytesPerPixel);
        for (std::size_t i = 0; i < kPixels; ++i) {
            std::uint8_t* p = before.data() + i * bytesPerPixel;
            p[0] = static_cast<std::uint8_t>(i);                 // blue
            p[1] = static_cast<std::uint8_t>(i >> 8);            // green
            p[2] = static_cast<std::uint8_t>(i * 7 + (i >> 8));  // red
            if (bytesPerPixel == 4) p[3] = static_cast<std::uint8_t>(i * 13);
        }
        for (int method = 0; method < kMethodCount; ++method) {
            for (int t : {0, 1, 33, 50, 99, 100}) {
                const ConversionTables tables(Method(method), t);
                const auto expected =
                    expectedRow(before, 0, kPixels, bytesPerPixel, Method(method), t);
                for (RowPath path : supportedRowPaths()) {
                    std::vector<std::uint8_t> after = before;
                    selectRowConverter(Method(method), bytesPerPixel, path)(after.data(), kPixels,
                                                                            tables);
                    ASSERT_TRUE(after == expected) << "path " << int(path) << ", " << bytesPerPixel
                                                   << " bytes, method " << method << ", t " << t;
                }
            }
        }
    }
}

// A palette picture keeps its depth and indices, and every pixel shows exactly the colour a
// 24-bit picture would get; indices beyond the table stay black.
TEST(RedCyan, PalettePicturesShowEachPixelsConvertedColour) {
    std::mt19937 random(9);
    for (int bits : {1, 4, 8}) {
        const Picture source = testing::randomPicture(37, 5, bits, random);
        for (int method = 0; method < kMethodCount; ++method) {
            Picture converted = source;
            convertPicture(converted, Method(method), 37);
            ASSERT_EQ(converted.bitsPerPixel(), bits);
            ASSERT_TRUE(std::equal(converted.bytes().begin(), converted.bytes().end(),
                                   source.bytes().begin()))
                << "indices kept";
            for (int y = 0; y < source.height(); ++y)
                for (int x = 0; x < source.width(); ++x)
                    ASSERT_EQ(converted.pixel(x, y),
                              convertColour(source.pixel(x, y), Method(method), 37))
                        << bits << " bits, method " << method << " at " << x << "," << y;
        }
    }
}

// Pictures of a few megabytes are converted by several threads, a share of the rows each.
TEST(RedCyan, PicturesSharedAmongThreadsMatchPixelByPixel) {
    std::mt19937 random(5);
    for (int bits : {24, 32}) {
        const Picture source = testing::randomPicture(1001, 1301, bits, random);
        const std::vector<std::uint8_t> before(source.bytes().begin(), source.bytes().end());
        Picture reference = source;
        convertPixelByPixel(reference, Method::TwoColourGreen, 37);
        // Into a buffer of its own while the source holds the pixels too, and in place.
        Picture shared = source;
        convertPicture(shared, Method::TwoColourGreen, 37);
        ASSERT_EQ(shared, reference) << bits << " bits, shared";
        Picture own = source;
        own.bytes();
        convertPicture(own, Method::TwoColourGreen, 37);
        ASSERT_EQ(own, reference) << bits << " bits, own";
        EXPECT_TRUE(std::equal(before.begin(), before.end(), source.bytes().begin()))
            << "the source is untouched";
    }
}

// Every fast path must give the per-pixel path's result, bit for bit.
struct FormatCase {
    const char* name;
    int bits;
    ChannelMasks masks;
    int width;
    friend void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }
};

class FastPathMatchesPixelByPixel : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FastPathMatchesPixelByPixel, ForEveryMethodAndPercentage) {
    const FormatCase& format = GetParam();
    std::mt19937 random(format.bits * 1000 + format.width);
    // Tall enough that the 16-bit table path is taken for the larger pictures.
    // Tall narrow pictures span several of the bands that narrow rows are gathered in.
    const int height = format.bits == 16 ? 70000 / format.width + 1 : format.width < 8 ? 3000 : 7;
    const Picture source =
        testing::randomPicture(format.width, height, format.bits, random, format.masks);
    for (int method = 0; method < kMethodCount; ++method) {
        for (int t : {0, 1, 33, 50, 99, 100}) {
            Picture fast = source;
            Picture reference = source;
            convertPicture(fast, Method(method), t);
            convertPixelByPixel(reference, Method(method), t);
            ASSERT_EQ(fast, reference) << format.name << " method " << method << " t " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FastPathMatchesPixelByPixel,
    ::testing::Values(FormatCase{"24-bit", 24, {}, 67}, FormatCase{"24-bit narrow", 24, {}, 1},
                      FormatCase{"24-bit few columns", 24, {}, 5},
                      FormatCase{"24-bit wide", 24, {}, 1001},
                      FormatCase{"32-bit with alpha", 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 67},
                      FormatCase{"32-bit plain", 32, {}, 33},
                      FormatCase{"32-bit 10-bit channels", 32, {0x3FF00000, 0xFFC00, 0x3FF, 0}, 13},
                      FormatCase{"16-bit 5-5-5", 16, {}, 301},
                      FormatCase{"16-bit 5-6-5", 16, {0xF800, 0x7E0, 0x1F, 0}, 299},
                      FormatCase{"8-bit", 8, {}, 61}, FormatCase{"4-bit", 4, {}, 63},
                      FormatCase{"1-bit", 1, {}, 65}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace velmiro
