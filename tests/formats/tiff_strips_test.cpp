// SPDX-License-Identifier: MIT
// TIFF files written by libtiff in many layouts, read back here: strips decoded whole (their
// predictor undone) give the pixels libtiff wrote, as libtiff's own decoding of them does;
// tiles and strips libtiff can't decode whole take the other paths to the same pixels.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/raster/row_layouts.h"
#include "support/format_files.h"

namespace velmiro {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Pages;

// Writes a random picture through libtiff in each layout of a table, then decodes the written
// bytes with testing::decodePages and compares the result with the picture written. The layouts
// cover colour, grey or palette pixels, with or without opacity, in strips or 16 × 16 tiles, under
// several compressions and predictors. pictureFor makes the picture and storedRow turns each of
// its rows into TIFF's sample order. setTags describes the layout to libtiff, and libtiffWrites
// encodes strips, tiles or raw deflate streams from deflatedWithoutCheck into a temporary file
// that it reads back and removes. One seeded generator serves every layout, so each layout's
// pixels depend on its place in the table.
enum class Kind { Colour, Grey, Palette };

struct Layout {
    Kind kind;
    int bits;  // a sample's, or a palette index's
    bool alpha;
    std::uint16_t compression;
    std::uint16_t predictor;
    std::uint32_t rowsPerStrip;  // 0: tiles of 16 × 16
    bool cutChecks = false;      // deflate streams written without their Adler-32
    bool bigEndian = false;      // 16-bit samples stored most significant byte first
};

// A picture of random pixels that the layout holds: grey ones are rows of equal samples.
Pages pictureFor(const Layout& layout, std::mt19937& random) {
    // Bits per pixel of our picture. Palette layouts keep their index bits; the others count 3 or
    // 4 samples of the layout's width, so 16-bit colour with opacity gives 2 × 4 × 8 = 64. A grey
    // layout is made as colour here and flattened below.
    const int bits =
        layout.kind == Kind::Palette ? layout.bits : (layout.bits / 8) * (layout.alpha ? 4 : 3) * 8;
    Pages pages;
    // At 37 × 29, strips and tiles end short: 29 rows in strips of 7 leave a last strip of 1 row,
    // and 37 columns make a third tile column only 5 pixels wide.
    pages.formats = {testing::rasterFormat(37, 29, bits, layout.alpha)};
    // The resolution is cleared, as setTags writes no resolution tags.
    pages.formats[0].resolution = {};
    Bytes rows = testing::randomRows(pages.formats[0], random);
    // A grey TIFF stores only sample 0, so samples 1 and 2 are overwritten with it; the opacity
    // sample, if any, stays random.
    if (layout.kind == Kind::Grey) {
        const PictureFormat& format = pages.formats[0];
        const std::size_t sampleBytes = std::size_t(layout.bits) / 8;
        // Bytes of one pixel, for example 2 × 4 = 8 for 16-bit samples with opacity.
        const std::size_t pixel = sampleBytes * std::size_t(format.samplesPerPixel());
        for (int y = 0; y < format.height; ++y)
            for (int x = 0; x < format.width; ++x) {
                std::uint8_t* p =
                    rows.data() + std::size_t(y) * format.bytesPerRow() + std::size_t(x) * pixel;
                for (std::size_t c = 1; c < 3; ++c)
                    std::memcpy(p + c * sampleBytes, p, sampleBytes);
            }
    }
    pages.rows = {rows};
    return pages;
}

// A row of ours as TIFF stores it: red first, one sample of a grey, palette indices as they are.
Bytes storedRow(const Layout& layout, const PictureFormat& format, const std::uint8_t* row) {
    // Only the bytes that the pixels use are stored; palette rows are copied with their indices
    // packed as they are.
    const std::size_t used = pixelBytesPerRow(format.width, format.bitsPerPixel);
    if (layout.kind == Kind::Palette) return {row, row + used};
    const std::size_t sampleBytes = std::size_t(layout.bits) / 8;
    const std::size_t step = std::size_t(format.samplesPerPixel());
    Bytes stored;
    for (std::size_t x = 0; x < std::size_t(format.width); ++x) {
        // Our sample 2 is red, so a colour pixel goes out as samples 2, 1, 0, with opacity (sample
        // 3) after them unchanged.
        const std::uint8_t* p = row + x * step * sampleBytes;
        auto put = [&](std::size_t c) {
            stored.insert(stored.end(), p + c * sampleBytes, p + (c + 1) * sampleBytes);
        };
        if (layout.kind == Kind::Grey)
            put(0);
        else
            put(2), put(1), put(0);
        if (layout.alpha) put(3);
    }
    return stored;
}

void setTags(TIFF* tiff, const Layout& layout, const PictureFormat& format) {
    // Samples per pixel: 3 for colour and 1 for grey or palette, plus one for opacity, so grey
    // with opacity has 2.
    const auto samples =
        std::uint16_t((layout.kind == Kind::Colour ? 3 : 1) + (layout.alpha ? 1 : 0));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(format.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(format.height));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(layout.bits));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 layout.kind == Kind::Colour ? PHOTOMETRIC_RGB
                 : layout.kind == Kind::Grey ? PHOTOMETRIC_MINISBLACK
                                             : PHOTOMETRIC_PALETTE);
    // Without a predictor the tag is left out, so libtiff writes its default.
    if (layout.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    if (layout.alpha) {
        // The one extra sample is marked as unassociated opacity.
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
    }
    if (layout.kind == Kind::Palette) {
        std::vector<std::uint16_t> red, green, blue;
        for (ColourValue c : format.palette) {
            // TIFF colour maps hold 16-bit values; × 257 maps 255 to 65535 and 128 to 32896.
            red.push_back(std::uint16_t(redOf(c) * 257));
            green.push_back(std::uint16_t(greenOf(c) * 257));
            blue.push_back(std::uint16_t(blueOf(c) * 257));
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // A rowsPerStrip of 0 selects tiles, so no strip height is set.
    if (layout.rowsPerStrip == 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    }
}

// The strip's samples deflated by zlib, the stream's check value cut off (a streaming inflate
// gives every byte all the same; libdeflate refuses the stream). libtiff's scanlines read such
// a strip when it is the page's one.
Bytes deflatedWithoutCheck(Bytes samples) {
    // compressBound gives room for any outcome; compress writes a zlib stream whose last 4 bytes
    // are the Adler-32 that the resize drops.
    uLongf size = compressBound(uLong(samples.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, samples.data(), uLong(samples.size())), Z_OK);
    out.resize(size - 4);
    return out;
}

Bytes libtiffWrites(const Layout& layout, const Pages& pages) {
    // The process id in the name keeps test processes running at once from sharing a file.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("velmiro-strips-" + std::to_string(::getpid()) + ".tif");
    // Mode "b" writes big-endian and "l" writes little-endian, which is how bigEndian reaches the
    // 16-bit samples.
    TIFF* tiff = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    EXPECT_NE(tiff, nullptr);
    const PictureFormat& format = pages.formats[0];
    setTags(tiff, layout, format);
    std::vector<Bytes> stored;
    for (int y = 0; y < format.height; ++y)
        stored.push_back(storedRow(layout, format,
                                   pages.rows[0].data() + std::size_t(y) * format.bytesPerRow()));
    const std::size_t rowBytes = stored[0].size();
    if (layout.rowsPerStrip == 0) {
        // pixelBytes below divides the stored row by the width, which holds only for whole-byte
        // pixels; the tiled layouts in the table are 8-bit colour and 16-bit grey with opacity.
        Bytes tile(std::size_t(TIFFTileSize(tiff)), 0);
        const std::size_t pixelBytes = rowBytes / std::size_t(format.width);
        for (int top = 0; top < format.height; top += 16)
            for (int left = 0; left < format.width; left += 16) {
                // Each tile starts zeroed, so the part past the picture's edge holds zeros and not
                // the previous tile's pixels.
                std::fill(tile.begin(), tile.end(), 0);
                // Only pixels inside the picture are copied: the tile at left 32 takes columns 32
                // to 36.
                for (int r = 0; r < 16 && top + r < format.height; ++r)
                    for (int x = left; x < std::min(left + 16, format.width); ++x)
                        std::memcpy(
                            &tile[(std::size_t(r) * 16 + std::size_t(x - left)) * pixelBytes],
                            &stored[std::size_t(top + r)][std::size_t(x) * pixelBytes], pixelBytes);
                EXPECT_GE(
                    TIFFWriteTile(tiff, tile.data(), std::uint32_t(left), std::uint32_t(top), 0, 0),
                    0);
            }
    } else {
        // The last strip may be short: 29 rows in strips of 6 make 5 strips, the last of 5 rows.
        for (int top = 0, strip = 0; top < format.height;
             top += int(layout.rowsPerStrip), ++strip) {
            Bytes rows;
            for (int y = top; y < std::min(format.height, top + int(layout.rowsPerStrip)); ++y)
                rows.insert(rows.end(), stored[std::size_t(y)].begin(),
                            stored[std::size_t(y)].end());
            // With cutChecks the stream is written raw, past libtiff's encoder, which would add
            // the check value; the table gives these layouts 29 rows a strip, one strip for the
            // whole page.
            if (layout.cutChecks) {
                const Bytes raw = deflatedWithoutCheck(rows);
                EXPECT_GE(
                    TIFFWriteRawStrip(tiff, tstrip_t(strip), const_cast<std::uint8_t*>(raw.data()),
                                      tmsize_t(raw.size())),
                    0);
            } else {
                EXPECT_GE(TIFFWriteEncodedStrip(tiff, tstrip_t(strip), rows.data(),
                                                tmsize_t(rows.size())),
                          0);
            }
        }
    }
    // The file is read only after TIFFClose has written the directory and closed it.
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return bytes;
}

TEST(TiffStrips, EveryLayoutGivesThePixelsLibtiffWrote) {
    const Layout layouts[] = {
        {Kind::Colour, 8, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 7},
        {Kind::Colour, 8, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 1},
        {Kind::Colour, 8, true, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 29},
        {Kind::Colour, 16, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 5},
        {Kind::Colour, 16, true, COMPRESSION_DEFLATE, PREDICTOR_NONE, 64},
        {Kind::Colour, 16, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 6, false, true},
        {Kind::Grey, 8, false, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 16},
        {Kind::Grey, 16, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 3},
        {Kind::Grey, 8, true, COMPRESSION_PACKBITS, PREDICTOR_NONE, 4},
        {Kind::Palette, 8, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 6},
        {Kind::Palette, 4, false, COMPRESSION_NONE, PREDICTOR_NONE, 9},
        {Kind::Palette, 1, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 2},
        {Kind::Colour, 8, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 0},
        {Kind::Grey, 16, true, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 0},
        {Kind::Colour, 8, true, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 29, true},
        {Kind::Palette, 8, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 29, true},
    };
    // A null handler keeps libtiff's warnings out of the test output.
    TIFFSetWarningHandler(nullptr);
    // A fixed seed gives the same pictures on every run.
    std::mt19937 random(21);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE("kind " + std::to_string(int(layout.kind)) + ", " +
                     std::to_string(layout.bits) + " bits" + (layout.alpha ? " with opacity" : "") +
                     ", compression " + std::to_string(layout.compression) + ", predictor " +
                     std::to_string(layout.predictor) + ", " + std::to_string(layout.rowsPerStrip) +
                     " rows a strip" + (layout.cutChecks ? ", streams without their check" : ""));
        const Pages written = pictureFor(layout, random);
        Pages read;
        // A decoding error is reported as a failure of this layout, and the loop goes on to the
        // next one.
        try {
            read = testing::decodePages(libtiffWrites(layout, written));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // A wrong page count ends the test, since rows[0] below would not be there.
        ASSERT_EQ(read.formats.size(), 1u);
        // Both sides go through asWideColour, so the pixels are compared and not the bytes of the
        // formats they were read and written in.
        EXPECT_EQ(testing::asWideColour(read.formats[0], read.rows[0]),
                  testing::asWideColour(written.formats[0], written.rows[0]));
    }
}

}  // namespace
}  // namespace velmiro
