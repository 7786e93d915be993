// SPDX-License-Identifier: MIT
#include "formats/bmp/bmp_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/error.h"
#include "base/little_endian.h"
#include "formats/bmp/bmp_reader.h"
#include "support/picture_generators.h"

namespace velmiro {
namespace {

// Reads a little-endian field of four or two bytes at a byte offset in the encoded file.
std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return loadLittleEndian(b.data() + at, 4);
}
// Returns a 32-bit value even for a two-byte field, so it compares directly with the unsigned
// literals below.
std::uint32_t u16At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return loadLittleEndian(b.data() + at, 2);
}

TEST(BmpWriter, WritesTwentyFourBitFilesFieldByField) {
    // Three 24-bit pixels take 9 bytes a row, padded to 12, so two rows make 24 bytes after the 54
    // header bytes, 78 in all.
    Picture picture(3, 2, 24);
    picture.setResolution({11811, 11811});
    picture.setPixel(0, 0, colourValue(1, 2, 3));     // top row
    picture.setPixel(2, 1, colourValue(10, 20, 30));  // bottom row
    const std::vector<std::uint8_t> file = encodeBmp(picture);
    ASSERT_EQ(file.size(), 54u + 2 * 12);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32At(file, 2), 78u);   // file size
    EXPECT_EQ(u32At(file, 6), 0u);    // reserved
    EXPECT_EQ(u32At(file, 10), 54u);  // pixel data offset
    EXPECT_EQ(u32At(file, 14), 40u);  // information header size
    EXPECT_EQ(u32At(file, 18), 3u);
    EXPECT_EQ(u32At(file, 22), 2u);
    EXPECT_EQ(u16At(file, 26), 1u);  // planes
    EXPECT_EQ(u16At(file, 28), 24u);
    EXPECT_EQ(u32At(file, 30), 0u);   // no compression
    EXPECT_EQ(u32At(file, 34), 24u);  // pixel data size
    EXPECT_EQ(u32At(file, 38), 11811u);
    EXPECT_EQ(u32At(file, 42), 11811u);
    EXPECT_EQ(u32At(file, 46), 0u);  // colours used
    EXPECT_EQ(u32At(file, 50), 0u);  // important colours
    const std::vector<std::uint8_t> rows(file.begin() + 54, file.end());
    // The bottom row is written first, so pixel (2, 1) sits at bytes 6 to 8 as blue 30, green 20,
    // red 10, and the top row's first pixel starts the second row.
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 0, 30, 20, 10, 0, 0, 0,  // bottom
                                                3, 2, 1, 0, 0, 0, 0,  0,  0,  0, 0, 0};
    EXPECT_EQ(rows, expected);
}

// An alpha picture takes the 108-byte header, its masks and the sRGB colour space in it.
TEST(BmpWriter, WritesAlphaPicturesWithTheV4HeaderFieldByField) {
    Picture picture(2, 1, 32, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000});
    // Byte 3 of the first pixel is its alpha under the 0xFF000000 mask.
    picture.row(0)[3] = 0x80;
    const std::vector<std::uint8_t> file = encodeBmp(picture);
    // 14 bytes of file header, 108 of information header and two four-byte pixels, with the pixels
    // starting at byte 122.
    ASSERT_EQ(file.size(), 14u + 108 + 8);
    EXPECT_EQ(u32At(file, 2), 130u);   // file size
    EXPECT_EQ(u32At(file, 10), 122u);  // pixel data offset
    EXPECT_EQ(u32At(file, 14), 108u);  // information header size
    EXPECT_EQ(u16At(file, 28), 32u);
    EXPECT_EQ(u32At(file, 30), 3u);  // bit fields
    EXPECT_EQ(u32At(file, 34), 8u);  // pixel data size
    EXPECT_EQ(u32At(file, 46), 0u);  // colours used
    EXPECT_EQ(u32At(file, 54), 0xFF0000u);
    EXPECT_EQ(u32At(file, 58), 0xFF00u);
    EXPECT_EQ(u32At(file, 62), 0xFFu);
    EXPECT_EQ(u32At(file, 66), 0xFF000000u);
    EXPECT_EQ(u32At(file, 70), 0x73524742u);  // 'sRGB'
    // After the colour-space tag, every remaining header word up to the pixel data must be zero.
    for (std::size_t at = 74; at < 122; at += 4) EXPECT_EQ(u32At(file, at), 0u) << at;
    EXPECT_EQ(file[122 + 3], 0x80) << "alpha kept";
}

TEST(BmpWriter, SampleSizedPictureHasTheKnownSize) {
    // 1152 × 3 = 3456 bytes a row, already a multiple of four; times 768 rows that is 2654208,
    // plus 54 header bytes gives 2654262.
    const std::vector<std::uint8_t> file = encodeBmp(Picture(1152, 768, 24));
    EXPECT_EQ(file.size(), 2654262u);
    EXPECT_EQ(u32At(file, 2), 2654262u);
    EXPECT_EQ(u32At(file, 34), 2654208u);
}

TEST(BmpWriter, EmptyPictureIsAnEmptyFile) {
    EXPECT_TRUE(encodeBmp(Picture()).empty());
}

TEST(BmpWriter, EveryFormatReadsBackAsSaved) {
    struct Format {
        int bits;
        ChannelMasks masks;
        std::uint32_t expectedCompression;
    };
    // Pictures with explicit masks are expected to be written with compression 3 and the others
    // with none, and every depth must be kept.
    const Format formats[] = {
        {1, {}, 0},
        {4, {}, 0},
        {8, {}, 0},
        {16, {}, 0},
        {16, {0xF800, 0x7E0, 0x1F, 0}, 3},
        {24, {}, 0},
        {32, {}, 0},
        {32, {0x3FF00000, 0xFFC00, 0x3FF, 0}, 3},
        {32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 3},
    };
    // A fixed seed gives the same random pictures on every run.
    std::mt19937 random(7);
    for (const Format& format : formats) {
        const Picture picture = testing::randomPicture(13, 5, format.bits, random, format.masks);
        const std::vector<std::uint8_t> file = encodeBmp(picture);
        EXPECT_EQ(u16At(file, 28), std::uint32_t(format.bits));
        EXPECT_EQ(u32At(file, 30), format.expectedCompression) << format.bits;
        EXPECT_EQ(decodeBmp(file), picture) << format.bits << " bits";
    }
}

TEST(BmpWriter, PaletteWithNoEntriesStillReadsBackBlack) {
    // An 8-bit picture with an empty colour table: index 7 has no entry, and after the round trip
    // both pixels read as 0.
    Picture picture(2, 1, 8);
    picture.row(0)[1] = 7;
    const Picture back = decodeBmp(encodeBmp(picture));
    EXPECT_EQ(back.pixel(0, 0), 0u);
    EXPECT_EQ(back.pixel(1, 0), 0u);
}

TEST(SampleFile, ReadsAndWritesBackByteForByte) {
    const std::string path = VELMIRO_SAMPLE_PATH;
    // Decoding the sample and encoding it again must give back the file's exact bytes, so every
    // header field the writer fills must match the one the sample holds.
    const Picture sample = readBmpFile(path);
    EXPECT_EQ(sample.width(), 1152);
    EXPECT_EQ(sample.height(), 768);
    EXPECT_EQ(sample.bitsPerPixel(), 24);
    EXPECT_EQ(sample.resolution(), (Resolution{11811, 11811}));
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(encodeBmp(sample), bytes);
}

}  // namespace
}  // namespace velmiro
