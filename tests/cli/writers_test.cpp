// SPDX-License-Identifier: MIT
// Every writer read back by its format's own tools, never by this program's readers: the
// pixels, colour maps, animation frames, their disposal and loop counts, and the quality asked.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/program_test.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using testing::bytesOf;
using testing::ReferencePicture;

// How far two pictures of one size are apart: the mean and the largest difference of a sample.
struct Apart {
    double mean = 0;
    int largest = 0;
};
Apart apart(const ReferencePicture& a, const ReferencePicture& b) {
    Apart result;
    double total = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const int off = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        total += off;
        result.largest = std::max(result.largest, off);
    }
    result.mean = a.rgba.empty() ? 0 : total / double(a.rgba.size());
    return result;
}

class Writers : public testing::ProgramTest {
  protected:
    // A command of a tool, OUT and DECODED replaced by the output's and the decoding's names.
    std::string command(std::string text, const std::string& output) const {
        text = std::regex_replace(text, std::regex("OUT"), quoted(path(output)));
        return std::regex_replace(text, std::regex("DECODED"), quoted(path("decoded.png")));
    }

    // The picture libpng reads in a PNG the test made.
    static ReferencePicture picture(const std::string& png) {
        const auto pages = testing::referenceDecode(bytesOf(png));
        EXPECT_TRUE(pages && pages->size() == 1) << png;
        return pages && !pages->empty() ? pages->front() : ReferencePicture{};
    }
};

// Each output, decoded by its format's own tool into PNG (libpng reads that), holds what a PNG
// of the same conversion holds: exactly where it is lossless, up to the encoder's loss where not.
TEST_F(Writers, EachIsReadByItsFormatsOwnTool) {
    const struct {
        const char* input;
        const char* output;
        const char* options;
        const char* decode;  // into DECODED
        double meanError;
        int largestError;
    } cases[] = {
        {"basn2c08.png", "out.bmp", "", "bmptopnm OUT | pnmtopng > DECODED", 0, 0},
        {"basn3p02.png", "out.bmp", "-m 1", "bmptopnm OUT | pnmtopng > DECODED", 0, 0},
        {"basn2c08.png", "out.png", "", "pngcheck -q OUT && cp OUT DECODED", 0, 0},
        {"every-16-bit-level.png", "out.png", "-n 0", "pngcheck -q OUT && cp OUT DECODED", 0, 0},
        {"tbbn3p08.png", "out.png", "-m 4", "pngcheck -q OUT && cp OUT DECODED", 0, 0},
        {"basn2c08.png", "out.jpg", "", "djpeg -pnm OUT | pnmtopng > DECODED", 2.0, 40},
        {"basn2c08.png", "out.tif", "", "tifftopnm OUT | pnmtopng > DECODED", 0, 0},
        {"every-16-bit-level.png", "out.tif", "-n 0", "tifftopnm -byrow OUT | pnmtopng > DECODED",
         0, 0},
        {"tbbn3p08.png", "out.tif", "-m 4", "convert OUT PNG32:DECODED", 0, 0},
        {"basn2c08.png", "out.webp", "", "dwebp -quiet OUT -o DECODED", 3.0, 60},
        {"basn2c08.png", "out.webp", "--lossless", "dwebp -quiet OUT -o DECODED", 0, 0},
        {"gif-still-64-colours.gif", "out.gif", "-m 3", "giftopnm OUT | pnmtopng > DECODED", 0, 0},
        {"gif-still-transparent.gif", "out.gif", "-m 1", "convert OUT PNG32:DECODED", 0, 0},
        {"basn2c08.png", "out.heic", "", "heif-convert OUT DECODED > /dev/null", 4.0, 255},
        {"basn2c08.png", "out.avif", "", "heif-convert OUT DECODED > /dev/null", 4.0, 255},
        {"basn2c08.png", "out.jxl", "", "djxl OUT DECODED > /dev/null", 3.0, 80},
        {"basn2c08.png", "out.jxl", "--lossless", "djxl OUT DECODED > /dev/null", 0, 0},
        {"pnm-p6-16-bit.ppm", "out.jxl", "-m 5 --lossless", "djxl OUT DECODED > /dev/null", 0, 0},
        {"basn2c08.png", "out.ppm", "-m 5", "pnmtopng OUT > DECODED", 0, 0},
        {"pnm-p5-maxval-1023.pgm", "out.pgm", "-n 0", "pnmtopng OUT > DECODED", 0, 0},
        {"pnm-p7-rgb-alpha.pam", "out.pam", "-m 2", "pamtopng OUT > DECODED", 0, 0},
        {"pnm-p6-16-bit.ppm", "out.ppm", "-m 5", "pnmtopng OUT > DECODED", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " into " + c.output + " " + c.options);
        const std::string input = quoted(fixture(c.input));
        const std::string options = std::string(c.options) + " ";
        ASSERT_EQ(program(options + input + " " + quoted(path("expected.png"))), 0) << said;
        ASSERT_EQ(program(options + input + " " + quoted(path(c.output))), 0) << said;
        std::filesystem::remove(path("decoded.png"));
        ASSERT_EQ(std::system(command(c.decode, c.output).c_str()), 0);
        const ReferencePicture decoded = picture(path("decoded.png"));
        const ReferencePicture expected = picture(path("expected.png"));
        ASSERT_EQ(decoded.width, expected.width);
        ASSERT_EQ(decoded.height, expected.height);
        ASSERT_EQ(decoded.bits, expected.bits);
        const Apart off = apart(decoded, expected);
        EXPECT_LE(off.mean, c.meanError);
        EXPECT_LE(off.largest, c.largestError);
    }
}

// A PNG's palette as libpng reads it: red, green and blue of each entry.
std::vector<std::uint16_t> paletteByLibpng(const std::string& name) {
    std::vector<std::uint16_t> levels;
    FILE* file = std::fopen(name.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_colorp entries = nullptr;
    int count = 0;
    if (file && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_get_PLTE(png, info, &entries, &count);
        for (int i = 0; i < count; ++i)
            levels.insert(levels.end(), {entries[i].red, entries[i].green, entries[i].blue});
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
    return levels;
}

// The quality asked is the quality written: decoded by the format's own tool, a photo at a
// low quality is further from the converted picture than at a high one, and its file smaller.
TEST_F(Writers, TheQualityAskedIsTheQualityWritten) {
    const struct {
        const char* output;
        const char* decode;
    } cases[] = {
        {"out.jpg", "djpeg -pnm OUT | pnmtopng > DECODED"},
        {"out.webp", "dwebp -quiet OUT -o DECODED"},
        {"out.heic", "heif-convert OUT DECODED > /dev/null"},
        {"out.avif", "heif-convert OUT DECODED > /dev/null"},
        {"out.jxl", "djxl OUT DECODED > /dev/null"},
    };
    const std::string input = quoted(fixture("sampled-444-q90.jpg"));
    ASSERT_EQ(program("-m 2 " + input + " " + quoted(path("expected.png"))), 0) << said;
    const ReferencePicture expected = picture(path("expected.png"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<double> errors;
        std::vector<std::uintmax_t> sizes;
        for (const char* quality : {"20", "95"}) {
            ASSERT_EQ(program("-m 2 -q " + std::string(quality) + " " + input + " " +
                              quoted(path(c.output))),
                      0)
                << said;
            ASSERT_EQ(std::system(command(c.decode, c.output).c_str()), 0);
            const ReferencePicture decoded = picture(path("decoded.png"));
            ASSERT_EQ(decoded.rgba.size(), expected.rgba.size());
            errors.push_back(apart(decoded, expected).mean);
            sizes.push_back(std::filesystem::file_size(path(c.output)));
        }
        EXPECT_GT(errors[0], errors[1] * 1.5);
        EXPECT_LT(errors[1], 2.0);
        EXPECT_LT(sizes[0], sizes[1]);
    }
}

// A TIFF's colour map is of 16-bit levels: each 8-bit palette entry times 257, as libtiff
// reads it, beside the same palette as libpng reads it in a PNG of the same conversion.
TEST_F(Writers, ATiffColourMapHoldsSixteenBitLevels) {
    for (const std::string input : {"basn3p02.png", "gif-still-64-colours.gif"}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(program("-m 1 " + quoted(fixture(input)) + " " + quoted(path("out.tif"))), 0)
            << said;
        ASSERT_EQ(program("-m 1 " + quoted(fixture(input)) + " " + quoted(path("out.png"))), 0)
            << said;
        const std::vector<std::uint16_t> fromPng = paletteByLibpng(path("out.png"));
        const int count = int(fromPng.size() / 3);
        ASSERT_GT(count, 0);
        TIFF* tiff = TIFFOpen(path("out.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr, bits = 0;
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue));
        std::vector<std::uint16_t> fromTiff;
        for (int i = 0; i < count && i < (1 << bits); ++i)
            for (const std::uint16_t* channel : {red, green, blue})
                fromTiff.push_back(std::uint16_t(channel[i] / 257));
        for (int i = 0; i < count && i < (1 << bits); ++i)
            for (const std::uint16_t* channel : {red, green, blue})
                EXPECT_EQ(channel[i] % 257, 0) << "entry " << i;
        TIFFClose(tiff);
        EXPECT_EQ(fromTiff, fromPng);
    }
}

// An animation as its format's tool lists it: its pictures, each one's time in milliseconds,
// and its loop count as the format says it.
struct Listed {
    int pictures = 0;
    std::vector<int> durations;
    int loops = -1;
    bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Listed& l) {
    out << l.pictures << " pictures, loops " << l.loops << ", times";
    for (int d : l.durations) out << " " << d;
    return out;
}

// Every match of `pattern` in `text`, its first group as a number.
std::vector<double> numbersOf(const std::string& text, const std::string& pattern) {
    std::vector<double> numbers;
    const std::regex expression(pattern);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), expression);
         m != std::sregex_iterator(); ++m)
        numbers.push_back(std::stod((*m)[1]));
    return numbers;
}

// webpmux's, jxlinfo's, gifsicle's and tiffinfo's words for an animation.
Listed listedBy(const std::string& extension, const std::string& text) {
    Listed listed;
    auto first = [&](const std::string& pattern) {
        const auto numbers = numbersOf(text, pattern);
        return numbers.empty() ? -1 : int(numbers.front());
    };
    auto times = [&](const std::string& pattern, double unit) {
        for (double d : numbersOf(text, pattern)) listed.durations.push_back(int(d * unit + 0.5));
        listed.pictures = int(listed.durations.size());
    };
    if (extension == "webp") {
        times(R"(\n *\d+: +\d+ +\d+ +\w+ +\d+ +\d+ +(\d+))", 1);
        listed.loops = first(R"(Loop Count : (\d+))");
    } else if (extension == "jxl") {
        times(R"(frame: .*duration: ([\d.]+) ms)", 1);
        listed.loops = first(R"(num_loops: (\d+))");
    } else if (extension == "gif") {
        times(R"(delay ([\d.]+)s)", 1000);
        listed.loops =
            text.find("loop forever") != std::string::npos ? 0 : first(R"(loop count (\d+))");
    } else {
        listed.pictures = int(numbersOf(text, R"(TIFF Directory at offset \w+ \((\d+)\))").size());
    }
    return listed;
}

// An animation keeps its pictures (two alike among them), their times and its loop count in
// every format that holds many: WebP and JPEG XL count the showings, GIF the repeats; a TIFF's
// pages, untimed, are half a second each in WebP.
TEST_F(Writers, AnimationsKeepTheirPicturesTimesAndLoops) {
    const std::string alike = "gif-two-alike-pictures-by-gifsicle.gif";  // looped 4 times more
    const std::string pages = "tiff-two-alike-pages-by-tiffcp.tif";
    const std::string tables = "gif-animation-local-tables.gif";  // looped twice more
    const struct {
        std::string input;
        std::string extension;
        Listed listed;
    } cases[] = {
        {alike, "webp", {2, {300, 300}, 5}},       {alike, "jxl", {2, {300, 300}, 5}},
        {alike, "gif", {2, {300, 300}, 4}},        {alike, "tif", {2, {}, -1}},
        {pages, "webp", {2, {500, 500}, 0}},       {pages, "tif", {2, {}, -1}},
        {tables, "webp", {3, {200, 200, 200}, 3}}, {tables, "jxl", {3, {200, 200, 200}, 3}},
        {tables, "gif", {3, {200, 200, 200}, 2}},  {tables, "tif", {3, {}, -1}},
    };
    const std::map<std::string, std::string> tools = {{"webp", "webpmux -info"},
                                                      {"jxl", "jxlinfo -v"},
                                                      {"gif", "gifsicle -I"},
                                                      {"tif", "tiffinfo"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " into " + c.extension);
        const std::string output = path("out." + c.extension);
        ASSERT_EQ(program("-m 1 " + quoted(fixture(c.input)) + " " + quoted(output)), 0) << said;
        EXPECT_EQ(listedBy(c.extension, outputOf(tools.at(c.extension) + " " + quoted(output))),
                  c.listed);
    }
}

// Pictures of a GIF written whole over a canvas, with transparency, are disposed to the
// background after they are shown: ImageMagick's showing of the output is its showing of the
// input, converted, wherever it is not transparent (a square moved leaves nothing behind).
TEST_F(Writers, AGifsPicturesAreShownAsTheInputsWere) {
    const std::string name = "gif-animation-moving-square";
    ASSERT_EQ(program("-m 1 " + quoted(fixture(name + ".gif")) + " " + quoted(path("out.gif"))), 0)
        << said;
    ASSERT_EQ(std::system(("convert " + quoted(path("out.gif")) +
                           " -coalesce PNG32:" + quoted(path("shown-%d.png")))
                              .c_str()),
              0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string frame = fixture(name + ".imagemagick-" + std::to_string(i) + ".png");
        ASSERT_EQ(program("-m 1 " + quoted(frame) + " " + quoted(path("expected.png"))), 0) << said;
        ReferencePicture shown = picture(path("shown-" + std::to_string(i) + ".png"));
        ReferencePicture expected = picture(path("expected.png"));
        for (ReferencePicture* p : {&shown, &expected})
            for (std::size_t at = 0; at + 3 < p->rgba.size(); at += 4)
                if (p->rgba[at + 3] == 0) p->rgba[at] = p->rgba[at + 1] = p->rgba[at + 2] = 0;
        EXPECT_TRUE(shown == expected);
    }
}

}  // namespace
}  // namespace velmiro
