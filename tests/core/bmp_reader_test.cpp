// SPDX-License-Identifier: MIT
#include "formats/bmp/bmp_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "support/bmp_builder.h"
#include "support/decode_error.h"

namespace velmiro {
namespace {

using testing::BmpBuilder;
using testing::errorOf;
using testing::kInvalid;
using testing::kReadError;

// Takes the bytes by value and resizes that copy, so it cuts a built file to its first size bytes
// and leaves the caller's vector alone; a size larger than the input would zero-pad instead.
std::vector<std::uint8_t> prefix(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// A 2 × 2 picture, 24 bits, rows bottom-up: fills in a builder's pixel rows.
BmpBuilder twoByTwo() {
    BmpBuilder b;
    b.width = 2;
    b.height = 2;
    // Each row holds two three-byte pixels, 6 bytes, padded to 8: bytes 1 to 6 and two zeros are
    // the bottom row, bytes 7 to 12 and two zeros the top one, 16 bytes in all.
    b.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    return b;
}

// Takes the builder by value so each case starts from its own copy, lets the lambda change fields,
// then builds the file bytes from that copy.
template <typename Change>
std::vector<std::uint8_t> with(BmpBuilder b, Change change) {
    change(b);
    return b.build();
}

// One row of the refusal table: the bytes given to errorOf and the exact text expected back, with
// the name printed only when the case fails.
struct FailureCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
};

TEST(BmpReader, RefusesBadFilesWithTheirReason) {
    const std::vector<std::uint8_t> good = twoByTwo().build();
    // The good file is 54 header bytes plus 16 pixel bytes, so each prefix below ends in a known
    // place: 13 inside the 14-byte file header, 16 inside the header-size field, 40 inside the
    // 40-byte information header.
    const FailureCase cases[] = {
        {"one byte", {'B'}, kReadError},
        {"thirteen bytes", prefix(good, 13), kReadError},
        {"not BM", with(twoByTwo(), [](BmpBuilder& b) { b.signature = "BA"; }), kInvalid},
        {"PNG file",
         {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
         kInvalid},
        {"two planes", with(twoByTwo(), [](BmpBuilder& b) { b.planes = 2; }), kInvalid},
        {"zero planes", with(twoByTwo(), [](BmpBuilder& b) { b.planes = 0; }), kInvalid},
        {"ends in header size", prefix(good, 16), kReadError},
        {"ends inside header", prefix(good, 40), kReadError},
        {"unknown header size", with(twoByTwo(), [](BmpBuilder& b) { b.headerSize = 30; }),
         kInvalid},
        {"header longer than any", with(twoByTwo(), [](BmpBuilder& b) { b.headerSize = 128; }),
         kInvalid},
        {"3 bits", with(twoByTwo(), [](BmpBuilder& b) { b.bits = 3; }), kInvalid},
        {"48 bits", with(twoByTwo(), [](BmpBuilder& b) { b.bits = 48; }), kInvalid},
        {"64 bits cut short", with(twoByTwo(), [](BmpBuilder& b) { b.bits = 64; }), kReadError},
        {"2 bits, table and pixels cut short", with(twoByTwo(), [](BmpBuilder& b) { b.bits = 2; }),
         kReadError},
        {"0 bits", with(twoByTwo(), [](BmpBuilder& b) { b.bits = 0; }), kInvalid},
        {"embedded JPEG", with(twoByTwo(), [](BmpBuilder& b) { b.compression = 4; }), kInvalid},
        {"embedded PNG", with(twoByTwo(), [](BmpBuilder& b) { b.compression = 5; }), kInvalid},
        {"unknown compression", with(twoByTwo(), [](BmpBuilder& b) { b.compression = 9; }),
         kInvalid},
        {"RLE8 at 24 bits", with(twoByTwo(), [](BmpBuilder& b) { b.compression = 1; }), kInvalid},
        {"RLE4 at 8 bits",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // RLE4 is accepted only at 4 bits, so the same code at 8 bits is refused as
                  // invalid.
                  b.bits = 8;
                  b.compression = 2;
              }),
         kInvalid},
        {"bit fields at 24 bits",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // Bit fields at 24 bits are refused even with ordinary byte-aligned masks.
                  b.compression = 3;
                  b.masks = {0xFF0000, 0xFF00, 0xFF};
              }),
         kInvalid},
        {"zero width", with(twoByTwo(), [](BmpBuilder& b) { b.width = 0; }), kInvalid},
        {"zero height", with(twoByTwo(), [](BmpBuilder& b) { b.height = 0; }), kInvalid},
        {"negative width", with(twoByTwo(), [](BmpBuilder& b) { b.width = -2; }), kInvalid},
        // Past the budget of one picture, as a picture of any format is.
        {"height -2^31", with(twoByTwo(), [](BmpBuilder& b) { b.height = INT32_MIN; }),
         "too-large 4294967296 268435456 0"},
        {"too many pixels",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // 65536 × 8192 = 536870912 pixels, the first number in the expected text; the
                  // second, 268435456, is the same as in the INT32_MIN case above, where 2 × 2^31
                  // gives 4294967296.
                  b.width = 1 << 16;
                  b.height = 1 << 13;
              }),
         "too-large 536870912 268435456 0"},
        {"overlapping masks",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // The green mask 0x1FF00 reaches bit 16, which the red mask 0xFF0000 also
                  // covers, so two channels share a bit.
                  b.bits = 32;
                  b.compression = 3;
                  b.masks = {0xFF0000, 0x1FF00, 0xFF};
              }),
         kInvalid},
        {"gapped mask",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  b.bits = 32;
                  b.compression = 3;
                  // 0xF0F000 has two groups of set bits with zeros between them, so the red mask
                  // is not one contiguous run.
                  b.masks = {0xF0F000, 0xF, 0xF0};
              }),
         kInvalid},
        {"mask beyond 16 bits",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // The red mask 0x1F0000 lies above bit 15, outside a 16-bit pixel, while green
                  // and blue fit inside it.
                  b.bits = 16;
                  b.compression = 3;
                  b.masks = {0x1F0000, 0x3E0, 0x1F};
              }),
         kInvalid},
        {"OS/2 Huffman at 16 bits",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // Under the 64-byte header, compression 3 means the Huffman code, and here it
                  // comes with 16 bits, so the file is refused.
                  b.headerSize = 64;
                  b.bits = 16;
                  b.compression = 3;
              }),
         kInvalid},
        {"OS/2 RLE24 at 8 bits",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // In the same way, compression 4 under the 64-byte header means RLE24, which is
                  // refused at 8 bits.
                  b.headerSize = 64;
                  b.bits = 8;
                  b.compression = 4;
              }),
         kInvalid},
        {"OS/2 PNG",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // Compression 5 is refused under the 64-byte header just as under the 40-byte
                  // one above.
                  b.headerSize = 64;
                  b.compression = 5;
              }),
         kInvalid},
        {"RLE24 colour cut short",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // A run of 2 needs three colour bytes after its count, but only 1 and 2 follow,
                  // so the file ends inside the colour.
                  b.headerSize = 64;
                  b.compression = 4;
                  b.pixels = {2, 1, 2};
              }),
         kReadError},
        {"Huffman code that isn't one",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  b.headerSize = 64;
                  b.bits = 1;
                  b.compression = 3;
                  b.palette = {0xFFFFFF, 0};
                  b.pixels = {0x00, 0x80};  // eight zeros and a one begin no white code
              }),
         kInvalid},
        {"Huffman run past the row",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  b.headerSize = 64;
                  b.bits = 1;
                  b.compression = 3;
                  b.palette = {0xFFFFFF, 0};
                  b.pixels = {0x80};  // white 3 in a row of 2
              }),
         kInvalid},
        {"Huffman rows cut short",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  b.headerSize = 64;
                  b.bits = 1;
                  b.compression = 3;
                  b.palette = {0xFFFFFF, 0};
                  b.pixels = {0x70};  // white 2 ends the first row; the second is missing
              }),
         kReadError},
        {"ends inside masks",
         prefix(with(twoByTwo(),
                     [](BmpBuilder& b) {
                         // The masks take 12 bytes after the 54-byte headers, up to byte 66, so a
                         // 60-byte prefix ends halfway through them.
                         b.bits = 16;
                         b.compression = 3;
                         b.masks = {0xF800, 0x7E0, 0x1F};
                     }),
                60),
         kReadError},
        {"ends inside colour table",
         prefix(with(twoByTwo(),
                     [](BmpBuilder& b) {
                         // 256 four-byte entries fill bytes 54 to 1077, so cutting at 1054 leaves
                         // 1000 bytes of the table.
                         b.bits = 8;
                         b.palette.assign(256, 0);
                     }),
                54 + 1000),
         kReadError},
        {"colour count 0 means a full table",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // A count of 0 at 8 bits asks for all 256 entries, but only two were written, so
                  // the expected table runs past the end of the file and the result is a read
                  // error.
                  b.bits = 8;
                  b.palette = {0, 0};
                  b.coloursUsed = 0;
              }),
         kReadError},
        {"colour count beyond the file",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // The largest possible count is not refused as invalid: the file just ends
                  // before that many entries and gives a read error.
                  b.bits = 8;
                  b.coloursUsed = 0xFFFFFFFF;
              }),
         kReadError},
        {"pixel data cut short", prefix(good, good.size() - 3), kReadError},
        {"pixel data missing", prefix(good, 54), kReadError},
        {"offset beyond the file", with(twoByTwo(), [](BmpBuilder& b) { b.offset = 100000; }),
         kReadError},
        {"RLE without end marker",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // The codes 2, 0 paint a run of two of index 0, and then the data stops with no
                  // end-of-line or end-of-bitmap code, so the second row is never filled.
                  b.bits = 8;
                  b.compression = 1;
                  b.palette = {0};
                  b.pixels = {2, 0};
              }),
         kReadError},
        {"RLE literal cut short",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // The escape 0 followed by 4 asks for a literal of four indices, but only 1 and
                  // 2 follow.
                  b.bits = 8;
                  b.compression = 1;
                  b.palette = {0};
                  b.pixels = {0, 4, 1, 2};
              }),
         kReadError},
        {"RLE delta cut short",
         with(twoByTwo(),
              [](BmpBuilder& b) {
                  // The escape 0 followed by 2 is a move that needs two offset bytes, and only one
                  // is there.
                  b.bits = 8;
                  b.compression = 1;
                  b.palette = {0};
                  b.pixels = {0, 2, 1};
              }),
         kReadError},
    };
    // Each case is checked on its own, so one failing case does not stop the others, and its name
    // labels the message.
    for (const FailureCase& c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << c.name;
}

TEST(BmpReader, EmptyFileIsAnEmptyPicture) {
    // Zero bytes are not an error and decode to an empty picture, while a single byte is already a
    // read error in the table above.
    const Picture picture = decodeBmp({});
    EXPECT_TRUE(picture.isEmpty());
    EXPECT_EQ(picture.width(), 0);
    EXPECT_EQ(picture.height(), 0);
}

TEST(BmpReader, ReadsTwentyFourBitRowsInBothOrders) {
    // A 24-bit pixel is stored as blue, green, red, so bytes 1, 2, 3 give colourValue(3, 2, 1); y
    // counts from the top row.
    const Picture bottomUp = decodeBmp(twoByTwo().build());
    EXPECT_EQ(bottomUp.bitsPerPixel(), 24);
    EXPECT_EQ(bottomUp.pixel(0, 1), colourValue(3, 2, 1));  // first stored row is the bottom one
    EXPECT_EQ(bottomUp.pixel(1, 1), colourValue(6, 5, 4));
    EXPECT_EQ(bottomUp.pixel(0, 0), colourValue(9, 8, 7));
    EXPECT_EQ(bottomUp.resolution(), (Resolution{2835, 2835}));

    // A negative height stores rows top-down, so the first stored row becomes y = 0 and the second
    // row's last pixel, bytes 10, 11, 12, lands at (1, 1).
    const Picture topDown = decodeBmp(with(twoByTwo(), [](BmpBuilder& b) { b.height = -2; }));
    EXPECT_EQ(topDown.pixel(0, 0), colourValue(3, 2, 1));
    EXPECT_EQ(topDown.pixel(1, 1), colourValue(12, 11, 10));

    // Every information header size reads the same picture.
    for (std::uint32_t size : {52u, 56u, 64u, 108u, 124u}) {
        // Each longer header carries the same width, height and pixels, so the decoded picture
        // must equal the one from the 40-byte header, resolution included.
        const Picture picture =
            decodeBmp(with(twoByTwo(), [&](BmpBuilder& b) { b.headerSize = size; }));
        EXPECT_EQ(picture, bottomUp) << size;
    }
}

TEST(BmpReader, ToleratesGapsAndAMissingLastPadding) {
    const Picture plain = decodeBmp(twoByTwo().build());
    // A gap of 37 bytes between the headers and the pixel data is skipped and gives the same
    // picture.
    EXPECT_EQ(decodeBmp(with(twoByTwo(), [](BmpBuilder& b) { b.gap = 37; })), plain);
    // Resizing to 14 drops only the two padding bytes of the top row, which hold no pixels.
    EXPECT_EQ(decodeBmp(with(twoByTwo(), [](BmpBuilder& b) { b.pixels.resize(14); })), plain);
    // An offset pointing back into the headers: the data follows them.
    EXPECT_EQ(decodeBmp(with(twoByTwo(), [](BmpBuilder& b) { b.offset = 0; })), plain);
}

TEST(BmpReader, ReadsPaletteDepthsWithShortAndLongTables) {
    // Width 9 at 1 bit needs two bytes a row, padded to four, and bits are read from the most
    // significant one down.
    BmpBuilder b;
    b.width = 9;
    b.height = 1;
    b.bits = 1;
    b.palette = {colourValue(10, 20, 30), colourValue(200, 100, 50)};
    b.pixels = {0b10100000, 0b10000000, 0, 0};
    Picture one = decodeBmp(b.build());
    EXPECT_EQ(one.bitsPerPixel(), 1);
    EXPECT_EQ(one.colourTable().size(), 2u);
    // 0b10100000 gives indices 1, 0, 1 for x = 0 to 2, and the top bit of the second byte is x =
    // 8, so index 1 gives (200, 100, 50) there too.
    EXPECT_EQ(one.pixel(0, 0), colourValue(200, 100, 50));
    EXPECT_EQ(one.pixel(1, 0), colourValue(10, 20, 30));
    EXPECT_EQ(one.pixel(8, 0), colourValue(200, 100, 50));

    b.bits = 4;
    b.width = 3;
    // With coloursUsed 2 only two entries are stored, and the table keeps that size, so an index
    // past it reads as 0.
    b.coloursUsed = 2;  // short table: index 15 is black
    // Width 3 at 4 bits: 0x1F gives indices 1 and 15, and 0x00 gives index 0 for x = 2.
    b.pixels = {0x1F, 0x00, 0, 0};
    Picture four = decodeBmp(b.build());
    EXPECT_EQ(four.colourTable().size(), 2u);
    EXPECT_EQ(four.pixel(0, 0), colourValue(200, 100, 50));
    EXPECT_EQ(four.pixel(1, 0), 0u);
    EXPECT_EQ(four.pixel(2, 0), colourValue(10, 20, 30));

    b.bits = 8;
    // 300 entries are written and coloursUsed says 300, but an 8-bit table is cut to 256 entries,
    // which still keeps entry 255.
    b.palette.assign(300, colourValue(1, 1, 1));  // longer than 256: the rest is ignored
    b.palette[255] = colourValue(9, 9, 9);
    b.coloursUsed = 300;
    // Indices 255, 0, 1 fill the three pixels, and the fourth byte is padding.
    b.pixels = {255, 0, 1, 0};
    Picture eight = decodeBmp(b.build());
    EXPECT_EQ(eight.colourTable().size(), 256u);
    EXPECT_EQ(eight.pixel(0, 0), colourValue(9, 9, 9));
}

TEST(BmpReader, ReadsTheCoreHeaderWithItsThreeByteColours) {
    BmpBuilder b;
    // The 12-byte core header stores three-byte palette entries and no resolution, so the
    // picture's resolution stays at its default.
    b.headerSize = 12;
    b.width = 2;
    b.height = 1;
    b.bits = 8;
    b.palette = {colourValue(1, 2, 3), colourValue(4, 5, 6)};  // shorter than 256: the offset says
    // Indices 1 then 0 in a row two pixels wide, followed by two padding bytes.
    b.pixels = {1, 0, 0, 0};
    const Picture picture = decodeBmp(b.build());
    EXPECT_EQ(picture.colourTable().size(), 2u);
    EXPECT_EQ(picture.pixel(0, 0), colourValue(4, 5, 6));
    EXPECT_EQ(picture.pixel(1, 0), colourValue(1, 2, 3));
    EXPECT_EQ(picture.resolution(), Resolution{});

    b.bits = 24;
    b.palette.clear();
    // One 24-bit pixel, bytes 7, 8, 9 as blue, green, red, plus one padding byte to make four.
    b.pixels = {7, 8, 9, 0};
    b.width = 1;
    EXPECT_EQ(decodeBmp(b.build()).pixel(0, 0), colourValue(9, 8, 7));
}

// One pixel of a 16- or 32-bit file in each header and mask layout: the masks the picture keeps
// and the colour it shows.
TEST(BmpReader, ReadsMaskedDepthsAndKeepsTheirMasks) {
    // Each case builds one file from the header size, bits, compression, masks and pixels, then
    // checks the masks the picture reports, the colour of its first pixel, and that one stored
    // byte survives as written.
    struct MaskCase {
        const char* name;
        std::uint32_t headerSize;
        std::uint16_t bits;
        std::uint32_t compression;
        std::vector<std::uint32_t> masks;
        std::vector<std::uint8_t> pixels;
        ChannelMasks expectedMasks;
        ColourValue expectedColour;
    };
    // Masks that put red in the lowest byte, then green, blue and alpha; several cases below
    // expect exactly these.
    const ChannelMasks redFirstWithAlpha{0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    // clang-format off
    const MaskCase cases[] = {
        {"16 bits 5-5-5 by default", 40, 16, 0, {},
         {0x1F, 0x7C, 0, 0}, kDefaultMasks16, colourValue(255, 0, 255)},
        {"16 bits 5-6-5 after the 40-byte header", 40, 16, 3, {0xF800, 0x07E0, 0x001F},
         {0xE0, 0x07, 0, 0}, {0xF800, 0x07E0, 0x001F, 0}, colourValue(0, 255, 0)},
        {"32 bits by default", 40, 32, 0, {},
         {1, 2, 3, 0x80}, kDefaultMasks32, colourValue(3, 2, 1)},
        {"32 bits, alpha, 124-byte header", 124, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         {1, 2, 3, 0x80}, redFirstWithAlpha, colourValue(1, 2, 3)},
        {"alpha bit fields after the 40-byte header", 40, 32, 6, {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         {1, 2, 3, 0x80}, redFirstWithAlpha, colourValue(1, 2, 3)},
        {"52-byte header: masks without alpha", 52, 32, 3, {0xFF, 0xFF00, 0xFF0000},
         {1, 2, 3, 0x80}, {0xFF, 0xFF00, 0xFF0000, 0}, colourValue(1, 2, 3)},
        {"56-byte header: its alpha mask is kept", 56, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         {1, 2, 3, 0x80}, redFirstWithAlpha, colourValue(1, 2, 3)},
    };
    // clang-format on
    for (const MaskCase& c : cases) {
        BmpBuilder b;
        b.headerSize = c.headerSize;
        b.bits = c.bits;
        b.compression = c.compression;
        b.masks = c.masks;
        b.pixels = c.pixels;
        // For the default 5-5-5 layout, bytes 0x1F, 0x7C read little-endian as 0x7C1F: red bits 10
        // to 14 are set, green bits 5 to 9 are clear and blue bits 0 to 4 are set, which is
        // magenta; under 5-6-5, bytes 0xE0, 0x07 make 0x07E0, which is all green.
        const Picture picture = decodeBmp(b.build());
        EXPECT_EQ(picture.masks(), c.expectedMasks) << c.name;
        EXPECT_EQ(picture.pixel(0, 0), c.expectedColour) << c.name;
        // The first pixel's last byte is compared with the file's byte; at 32 bits that is the
        // 0x80 byte, so the row keeps the stored bytes, alpha included, and not a converted form.
        EXPECT_EQ(picture.row(0)[c.bits / 8 - 1], c.pixels[c.bits / 8 - 1]) << c.name << ": stored";
    }
}

TEST(BmpReader, DecodesRunLengthCodedPictures) {
    BmpBuilder b;
    b.width = 5;
    b.height = 3;
    b.bits = 8;
    b.compression = 1;
    b.palette = {0, colourValue(255, 0, 0), colourValue(0, 255, 0), colourValue(0, 0, 255)};
    // Rows fill from the bottom: the first codes write y = 2, the first end of line moves to y =
    // 1, and the second moves to y = 0, where a move of four and one index-2 pixel follow.
    b.pixels = {
        3, 1,              // bottom row: three of index 1
        0, 0,              // end of line
        0, 3, 2, 3, 2, 0,  // literal 2, 3, 2, padded to a word
        9, 3,              // a run past the right edge is clipped
        0, 0, 0, 2, 4, 0,  // move four right: pixels passed stay index 0
        1, 2, 0, 1,        // end of bitmap
    };
    const Picture rle8 = decodeBmp(b.build());
    EXPECT_EQ(rle8.bitsPerPixel(), 8);
    // Listed from the top: four skipped pixels and then index 2; the literal 2, 3, 2 and the run
    // cut to two 3s; three 1s and two untouched 0s.
    const std::vector<std::vector<int>> rows = {{0, 0, 0, 0, 2}, {2, 3, 2, 3, 3}, {1, 1, 1, 0, 0}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(rle8.row(y)[x], rows[y][x]) << x << "," << y;

    b.bits = 4;
    b.compression = 2;
    b.height = 1;
    // At 4 bits, a run of 5 with 0x12 alternates nibbles 1 and 2 and fills the row, so the literal
    // 3, 0, 1 finds no room and the packed row is 0x12, 0x12, 0x10, with the last low nibble
    // unused.
    b.pixels = {5, 0x12, 0, 3, 0x30, 0x10, 0, 1};  // 1 2 1 2 1, then literal 3 0 1: clipped at 5
    const Picture rle4 = decodeBmp(b.build());
    EXPECT_EQ(rle4.bitsPerPixel(), 4);
    EXPECT_EQ(rle4.row(0)[0], 0x12);
    EXPECT_EQ(rle4.row(0)[1], 0x12);
    EXPECT_EQ(rle4.row(0)[2], 0x10);

    // Every row ended but no end marker: complete, so accepted.
    b.pixels = {5, 0x11, 0, 0};
    EXPECT_EQ(decodeBmp(b.build()).row(0)[0], 0x11);
}

// Reading a file takes its rows straight from the file: it gives what decoding the whole file
// in memory gives, or the same error, whatever the layout.
// OS/2 2.x headers of every length the format allows read as the full one.
TEST(BmpReader, ReadsShortOs2Headers) {
    BmpBuilder b;
    b.width = 2;
    b.height = 1;
    b.bits = 8;
    b.palette = {colourValue(1, 2, 3), colourValue(4, 5, 6)};
    b.coloursUsed = 0;  // the full table follows where a short header has no count
    b.palette.resize(256, colourValue(7, 7, 7));
    b.pixels = {1, 0, 0, 0};
    // These sizes run from 16 to 64 bytes; for each one the table must be found after the header
    // and the pixels must read the same.
    for (std::uint32_t size : {16u, 20u, 24u, 36u, 42u, 46u, 48u, 60u, 64u}) {
        b.headerSize = size;
        const Picture picture = decodeBmp(b.build());
        EXPECT_EQ(picture.pixel(0, 0), colourValue(4, 5, 6)) << size;
        EXPECT_EQ(picture.pixel(1, 0), colourValue(1, 2, 3)) << size;
        // Only headers of at least 32 bytes are expected to give the resolution, so sizes 16, 20
        // and 24 leave it at its default.
        const Resolution resolution = size >= 32 ? Resolution{2835, 2835} : Resolution{};
        EXPECT_EQ(picture.resolution(), resolution) << size;
    }
}

// Depths the picture holds in another form: 2-bit indices as 4-bit ones with the same table,
// 64-bit linear 16-bit channels as 32-bit sRGB with alpha.
TEST(BmpReader, ReadsTwoAndSixtyFourBitPixelsInTheNearestForm) {
    BmpBuilder b;
    b.width = 5;
    b.height = 1;
    b.bits = 2;
    b.palette = {colourValue(1, 1, 1), colourValue(2, 2, 2), colourValue(3, 3, 3)};
    // 2-bit indices, high bits first: 0b00011011 gives 0, 1, 2, 3, and 0b01000000 starts with 1,
    // which makes five pixels.
    b.pixels = {0b00011011, 0b01000000, 0, 0};
    const Picture two = decodeBmp(b.build());
    EXPECT_EQ(two.bitsPerPixel(), 4);
    // The table stays as written, with three entries, even though the pixels now take four bits
    // each.
    EXPECT_EQ(two.colourTable(), b.palette);
    const int indices[] = {0, 1, 2, 3, 1};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(packedIndex(two.row(0), std::size_t(x), 4), indices[x]);

    b = BmpBuilder();
    b.width = 2;
    b.height = 1;
    b.bits = 64;
    // Turns one signed 16-bit channel value into two little-endian bytes.
    auto channel = [](std::int16_t v) {
        return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(std::uint16_t(v) >> 8)};
    };
    // Blue, green, red, alpha: full, half (sRGB 188), none; then out of range both ways.
    for (std::int16_t v : {8192, 4096, 0, 4096, -100, 9000, 30, 8192}) {
        const auto bytes = channel(v);
        b.pixels.insert(b.pixels.end(), bytes.begin(), bytes.end());
    }
    const Picture wide = decodeBmp(b.build());
    EXPECT_EQ(wide.bitsPerPixel(), 32);
    EXPECT_EQ(wide.masks(), (ChannelMasks{0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
    // First pixel: 8192 and 4096 become colour bytes 255 and 188, but an alpha of 4096 becomes 128
    // with no sRGB step. Second pixel: -100 clamps to 0, 9000 clamps to 255, 30 becomes 12, and an
    // alpha of 8192 is 255; the bytes come out as blue, green, red, alpha.
    const std::vector<std::uint8_t> expected = {255, 188, 0, 128, 0, 255, 12, 255};
    EXPECT_EQ(std::vector<std::uint8_t>(wide.row(0), wide.row(0) + 8), expected);
}

TEST(BmpReader, DecodesOs2RunLengthTwentyFourBits) {
    BmpBuilder b;
    b.headerSize = 64;
    b.width = 4;
    b.height = 2;
    b.compression = 4;
    // The bottom row's run fills two pixels and the literal's first two colours fill the rest, so
    // its third colour, 10, 11, 12, falls past width 4 and is dropped.
    b.pixels = {
        2, 1,  2,  3,                              // bottom row: two of blue 1, green 2, red 3
        0, 3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 0,  // three literal colours, padded to a word
        0, 0,                                      // end of line
        0, 2,  1,  0,                              // move one right
        1, 13, 14, 15,                             // one colour
        0, 1,                                      // end of bitmap
    };
    const Picture picture = decodeBmp(b.build());
    EXPECT_EQ(picture.bitsPerPixel(), 24);
    const std::vector<std::uint8_t> bottom = {1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // In the top row the move leaves x = 0 black, the single colour lands at x = 1, and x = 2 and
    // 3 are never written.
    const std::vector<std::uint8_t> top = {0, 0, 0, 13, 14, 15, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(picture.row(1), picture.row(1) + 12), bottom);
    EXPECT_EQ(std::vector<std::uint8_t>(picture.row(0), picture.row(0) + 12), top);
}

// Fax-coded rows, most significant bit first: white runs are index 0, black ones index 1.
TEST(BmpReader, DecodesOs2HuffmanOneDimensionalRows) {
    BmpBuilder b;
    // Width 70 makes both colours need a makeup code for 64 followed by a terminating code.
    b.headerSize = 64;
    b.width = 70;
    b.height = 2;
    b.bits = 1;
    b.compression = 3;
    b.palette = {0xFFFFFF, 0};
    // Bottom row: an end of line, white 3 (1000), black 3 (10), white 64 + 0 (11011 00110101).
    // Top row: white 0 (00110101), black 64 + 6 (0000001111 0010).
    const std::string bits =
        "000000000001"
        "1000"
        "10"
        "11011"
        "00110101"
        "00110101"
        "0000001111"
        "0010"
        // The page's end: six ends of line.
        "000000000001000000000001000000000001000000000001000000000001000000000001";
    // Packs the bit string eight characters to a byte, most significant bit first, and fills the
    // last byte out to eight with zeros.
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::string byte = bits.substr(i, 8);
        byte.resize(8, '0');
        b.pixels.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 2)));
    }
    const Picture picture = decodeBmp(b.build());
    for (int x = 0; x < 70; ++x) {
        // Bottom row (y = 1): white 3, black 3 at x = 3 to 5, then white 64 for the rest. Top row:
        // white 0, then black 70 covers every pixel.
        EXPECT_EQ(packedIndex(picture.row(1), std::size_t(x), 1), x >= 3 && x < 6 ? 1u : 0u) << x;
        EXPECT_EQ(packedIndex(picture.row(0), std::size_t(x), 1), 1u) << x;
    }
    // A file that lacks any of its last bytes lacks some of the page's end: it was cut short.
    for (std::size_t cut = 1; cut <= 9; ++cut)
        EXPECT_EQ(errorOf(prefix(b.build(), b.build().size() - cut)), kReadError) << cut;
}

// Data after the picture's end is never read: from a pipe, the reader takes the file's bytes
// (and a little read ahead), not the megabytes that follow them.
TEST(BmpReader, CompressedDataIsReadOnlyToThePicturesEnd) {
    BmpBuilder b;
    b.width = 4;
    b.height = 4;
    b.bits = 8;
    b.compression = 1;
    b.palette = {0, 0xFFFFFF};
    // Four rows of four: a run of index 1, end of line, a run of index 0, and so on, with the
    // final 0, 1 ending the bitmap.
    b.pixels = {4, 1, 0, 0, 4, 0, 0, 0, 4, 1, 0, 0, 4, 0, 0, 1};
    std::vector<std::uint8_t> bytes = b.build();
    const std::size_t fileSize = bytes.size();
    // 16 MiB of zeros follow the picture, and a reader that took the whole stream would use them
    // up.
    bytes.resize(fileSize + (std::size_t{16} << 20), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The writer runs on its own thread because a write blocks whenever the pipe is full, and only
    // the reading side can empty it.
    std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t wrote = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            // A failed or zero-length write ends the loop, so the writer still closes its end and
            // the join can return.
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        ::close(ends[1]);
    });
    Picture picture;
    {
        // The InputFile exists only inside this block, so it is gone before the rest of the pipe
        // is drained through the same descriptor.
        InputFile input(ends[0], "pipe");
        picture = readBmp(input);
    }
    std::size_t rest = 0;
    std::vector<std::uint8_t> scratch(1 << 16);
    // Counts the bytes the reader left in the pipe; the loop stops once the writer has closed its
    // end and read returns 0.
    for (ssize_t got; (got = ::read(ends[0], scratch.data(), scratch.size())) > 0;)
        rest += static_cast<std::size_t>(got);
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(picture, decodeBmp(b.build()));
    // The bytes used are the total minus what was left, and they may exceed the file's size by at
    // most 128 KiB of read-ahead.
    EXPECT_LE(bytes.size() - rest, fileSize + (std::size_t{1} << 17)) << "bytes read";
}

TEST(BmpReader, ReadingAFileGivesWhatDecodingItsBytesGives) {
    // The process id in the name keeps runs that happen at the same time from sharing one
    // temporary file.
    const std::string path = ::testing::TempDir() + "velmiro-read-" + std::to_string(::getpid());
    const std::vector<std::uint8_t> good = twoByTwo().build();
    // More rows than one band, narrow rows (read in one piece a band) and wide ones.
    auto tall = [](int width, int height, std::size_t cut = 0) {
        BmpBuilder b;
        b.width = width;
        b.height = height;
        b.pixels.resize(paddedBytesPerRow(width, 24) * static_cast<std::size_t>(height) - cut);
        for (std::size_t i = 0; i < b.pixels.size(); ++i)
            b.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        return b.build();
    };
    const std::vector<std::uint8_t> files[] = {
        good,
        tall(1, 150001),
        tall(1, 150001, 5),
        tall(3, 2500),
        tall(400, 1100),
        tall(400, 1100, 1000),
        with(twoByTwo(), [](BmpBuilder& b) { b.height = -2; }),            // top-down
        with(twoByTwo(), [](BmpBuilder& b) { b.gap = 3000; }),             // beyond the prefix
        with(twoByTwo(), [](BmpBuilder& b) { b.pixels.resize(14); }),      // last padding missing
        with(twoByTwo(), [](BmpBuilder& b) { b.pixels.resize(13); }),      // truncated
        with(twoByTwo(), [](BmpBuilder& b) { b.pixels.resize(200, 9); }),  // more than it needs
        prefix(good, 20),
        {},
    };
    for (const auto& bytes : files) {
        // The temporary stream is flushed and closed at the end of this statement, before
        // readBmpFile opens the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string fromFile, fromBytes;
        Picture read, decoded;
        // Either call may throw; its message is kept so the two ways can be compared as text, with
        // an empty string meaning success.
        try {
            read = readBmpFile(path);
        } catch (const Error& e) {
            fromFile = e.what();
        }
        try {
            decoded = decodeBmp(bytes);
        } catch (const Error& e) {
            fromBytes = e.what();
        }
        EXPECT_EQ(fromFile, fromBytes) << bytes.size() << " bytes";
        // When both calls fail, both pictures stay default-constructed and compare equal; when
        // both succeed, the pictures themselves must match.
        EXPECT_EQ(read, decoded) << bytes.size() << " bytes";
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace velmiro
