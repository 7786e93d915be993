// SPDX-License-Identifier: MIT
// A palette file converted into its own format is its compressed data copied, its colour
// tables converted: read back by the format's own library, the same pixels as the file decoded,
// converted and encoded again; and the compressed data is the input's, byte for byte.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "convert/red_cyan.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/raster/held_rows.h"
#include "formats/registry/registry.h"
#include "pipeline/streamed_conversion.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string fixture(const std::string& name) {
    return std::string(VELMIRO_FORMAT_FIXTURES) + "/" + name;
}

Bytes bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file converted into its own format, its compressed data copied or (`copies` false)
// decoded and encoded again; held whole first where `held`, as an input read once is.
Bytes converted(const std::string& path, FileFormat format, bool copies, bool held = false,
                std::optional<int> depth = std::nullopt) {
    InputFile input(path, InputFile::Accept::RegularFilesOnly);
    OpenedSource opened = openRowSource(input);
    std::unique_ptr<HeldRows> whole;
    if (held) whole = HeldRows::readAll(*opened.rows);
    VectorSink out;
    const std::unique_ptr<RowSink> sink = makeRowSink(format, out, {});
    StreamedConversion conversion;
    conversion.setPaletteCopies(copies);
    const ConversionSettings settings{Method::Maximum, 30, 2, depth};
    conversion.run(whole ? *whole : *opened.rows, *sink, settings);
    return std::move(out.bytes());
}

// --- GIF: giflib's pictures drawn on their canvas, as a browser shows them -------------------

struct GifFile {
    GifFileType* gif = nullptr;
    explicit GifFile(const Bytes& bytes) : data_(bytes) {
        int error = 0;
        gif = DGifOpen(this, read, &error);
    }
    ~GifFile() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
    static int read(GifFileType* gif, GifByteType* to, int size) {
        auto* self = static_cast<GifFile*>(gif->UserData);
        const int n = std::min<int>(size, int(self->data_.size() - self->at_));
        std::memcpy(to, self->data_.data() + self->at_, std::size_t(n));
        self->at_ += std::size_t(n);
        return n;
    }

  private:
    const Bytes& data_;
    std::size_t at_ = 0;
};

// Every picture's canvas, RGBA, as giflib decodes the pictures and their disposal leaves them.
std::optional<testing::ReferencePages> gifCanvases(const Bytes& bytes) {
    GifFile file(bytes);
    if (!file.gif || DGifSlurp(file.gif) != GIF_OK) return std::nullopt;
    const GifFileType* gif = file.gif;
    const auto pixels = std::size_t(gif->SWidth) * std::size_t(gif->SHeight);
    Bytes canvas(4 * pixels, 0), saved;
    testing::ReferencePages pages;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(file.gif, i, &control);
        if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        auto place = [&](int x, int y) {
            return 4 *
                   (std::size_t(d.Top + y) * std::size_t(gif->SWidth) + std::size_t(d.Left + x));
        };
        for (int y = 0; y < d.Height && d.Top + y < gif->SHeight; ++y)
            for (int x = 0; x < d.Width && d.Left + x < gif->SWidth; ++x) {
                const int index = image.RasterBits[y * d.Width + x];
                if (index == control.TransparentColor) continue;
                const GifColorType c =
                    index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
                const std::uint8_t rgba[] = {c.Red, c.Green, c.Blue, 255};
                std::memcpy(&canvas[place(x, y)], rgba, 4);
            }
        pages.push_back({gif->SWidth, gif->SHeight, 8, canvas});
        if (control.DisposalMode == DISPOSE_BACKGROUND)
            for (int y = 0; y < d.Height && d.Top + y < gif->SHeight; ++y)
                for (int x = 0; x < d.Width && d.Left + x < gif->SWidth; ++x)
                    std::memset(&canvas[place(x, y)], 0, 4);
        if (control.DisposalMode == DISPOSE_PREVIOUS) canvas = saved;
    }
    return pages;
}

// Each picture's LZW data as it is stored, by giflib.
std::vector<Bytes> gifCompressedPictures(const Bytes& bytes) {
    GifFile file(bytes);
    std::vector<Bytes> pictures;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (file.gif && DGifGetRecordType(file.gif, &type) == GIF_OK &&
           type != TERMINATE_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            if (DGifGetExtension(file.gif, &code, &block) != GIF_OK) break;
            while (block && DGifGetExtensionNext(file.gif, &block) == GIF_OK) {
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(file.gif) != GIF_OK) break;
        Bytes& data = pictures.emplace_back();
        if (DGifGetCode(file.gif, &code, &block) != GIF_OK) break;
        while (block) {
            data.insert(data.end(), block + 1, block + 1 + block[0]);
            if (DGifGetCodeNext(file.gif, &block) != GIF_OK) break;
        }
    }
    return pictures;
}

// --- PNG: the IDAT chunks, whole with their checksums ----------------------------------------

Bytes pngImageChunks(const Bytes& file) {
    Bytes chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t size = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                 std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            chunks.insert(chunks.end(), file.begin() + long(at),
                          file.begin() + long(at + 12 + size));
        at += 12 + size;
    }
    return chunks;
}

// --- TIFF: the strips or tiles as stored, by libtiff --------------------------------------

std::vector<Bytes> tiffStoredData(const Bytes& file) {
    testing::reference::TiffInput input{file};
    TIFF* tiff = TIFFClientOpen("stored", "r", &input, testing::reference::tiffRead,
                                testing::reference::tiffWrite, testing::reference::tiffSeek,
                                testing::reference::tiffClose, testing::reference::tiffSize,
                                testing::reference::tiffMap, testing::reference::tiffUnmap);
    std::vector<Bytes> stored;
    if (!tiff) return stored;
    const bool tiled = TIFFIsTiled(tiff);
    for (std::uint32_t i = 0; i < (tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff));
         ++i) {
        Bytes& data = stored.emplace_back(TIFFGetStrileByteCount(tiff, i));
        if (tiled)
            TIFFReadRawTile(tiff, i, data.data(), tmsize_t(data.size()));
        else
            TIFFReadRawStrip(tiff, i, data.data(), tmsize_t(data.size()));
    }
    TIFFClose(tiff);
    return stored;
}

// --- BMP: this program's own reader is the reference; the pixel data after the headers -------

std::vector<ColourValue> bmpColours(const Bytes& file) {
    const Picture picture = decodeBmp(file);
    std::vector<ColourValue> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) colours.push_back(picture.pixel(x, y));
    return colours;
}

Bytes bmpPixelData(const Bytes& file) {
    const std::size_t offset =
        file[10] | file[11] << 8 | file[12] << 16 | std::size_t(file[13]) << 24;
    return {file.begin() + long(offset), file.end()};
}

struct Case {
    const char* file;
    FileFormat format;
};

class PaletteCopy : public ::testing::TestWithParam<Case> {};

// Read back by the format's library, the copy shows what an encoding shows, and its compressed
// data is the input's. Held whole first (a pipe, a file written over), the same.
TEST_P(PaletteCopy, ShowsTheEncodingsPixelsAndKeepsTheInputsData) {
    const Case c = GetParam();
    const std::string path = fixture(c.file);
    const Bytes input = bytesOf(path), copy = converted(path, c.format, true),
                encoded = converted(path, c.format, false);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(converted(path, c.format, true, true), copy);
    switch (c.format) {
        case FileFormat::Gif: {
            const auto shown = gifCanvases(copy);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown, gifCanvases(encoded));
            EXPECT_EQ(gifCompressedPictures(copy), gifCompressedPictures(input));
            break;
        }
        case FileFormat::Png:
        case FileFormat::Tiff: {
            const auto shown = testing::referenceDecode(copy);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown, testing::referenceDecode(encoded));
            if (c.format == FileFormat::Png)
                EXPECT_EQ(pngImageChunks(copy), pngImageChunks(input));
            else
                EXPECT_EQ(tiffStoredData(copy), tiffStoredData(input));
            break;
        }
        default: {
            EXPECT_EQ(bmpColours(copy), bmpColours(encoded));
            const Bytes data = bmpPixelData(copy), stored = bmpPixelData(input);
            ASSERT_LE(data.size(), stored.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PaletteCopy,
    ::testing::Values(
        // a global table; transparent; interlaced; local tables; interlaced with local tables
        // and a comment, by gifsicle
        Case{"gif-still-64-colours.gif", FileFormat::Gif},
        Case{"gif-still-transparent.gif", FileFormat::Gif},
        Case{"gif-interlaced.gif", FileFormat::Gif},
        Case{"gif-animation-local-tables.gif", FileFormat::Gif},
        Case{"gif-animation-interlaced-by-gifsicle.gif", FileFormat::Gif},
        // 1, 2, 4 and 8 bits; with tRNS; interlaced; gamma brought to sRGB in the palette
        Case{"basn3p01.png", FileFormat::Png}, Case{"basn3p02.png", FileFormat::Png},
        Case{"basi3p04.png", FileFormat::Png}, Case{"basn3p08.png", FileFormat::Png},
        Case{"tbbn3p08.png", FileFormat::Png}, Case{"g10n3p04.png", FileFormat::Png},
        // 4 bits by LZW, 8 bits uncompressed, in PackBits strips and in deflated tiles
        Case{"palette-4-bit-lzw.tif", FileFormat::Tiff},
        Case{"palette-256-colours.tif", FileFormat::Tiff},
        Case{"palette-8-bit-packbits.tif", FileFormat::Tiff},
        Case{"palette-8-bit-tiled-deflate.tif", FileFormat::Tiff},
        // bmpsuite's: run-length coded, 1 bit, top row first
        Case{"pal4rle.bmp", FileFormat::Bmp}, Case{"pal8rle.bmp", FileFormat::Bmp},
        Case{"pal1.bmp", FileFormat::Bmp}, Case{"pal8topdown.bmp", FileFormat::Bmp}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Pictures of their own tables at offsets, each cleared after it, which an encoding can't write
// (their canvases hold more colours than one table): copied, each shows the input's colours
// converted.
TEST(PaletteCopies, KeepPicturesAnEncodingCantWrite) {
    const std::string path = fixture("gif-animation-disposal.gif");
    EXPECT_THROW(converted(path, FileFormat::Gif, false), Error);
    auto expected = gifCanvases(bytesOf(path));
    ASSERT_TRUE(expected);
    for (testing::ReferencePicture& canvas : *expected)
        for (std::size_t at = 0; at < canvas.rgba.size(); at += 4) {
            std::vector<ColourValue> colour{
                colourValue(canvas.rgba[at], canvas.rgba[at + 1], canvas.rgba[at + 2])};
            for (int i = 0; i < 2; ++i) convertColourTable(colour, Method::Maximum, 30);
            canvas.rgba[at] = std::uint8_t(redOf(colour[0]));
            canvas.rgba[at + 1] = std::uint8_t(greenOf(colour[0]));
            canvas.rgba[at + 2] = std::uint8_t(blueOf(colour[0]));
        }
    EXPECT_EQ(gifCanvases(converted(path, FileFormat::Gif, true)), expected);
}

// A file cut short in its compressed data, or a PNG whose IDAT checksum fails, is refused by
// the copy as by the encoding (a TIFF cut short is read as far as it goes by both).
TEST(PaletteCopies, RefuseWhatTheEncodingRefuses) {
    const auto cut = [](Bytes file) {
        file.resize(file.size() * 2 / 3);
        return file;
    };
    Bytes checksum = bytesOf(fixture("basn3p08.png"));
    const std::size_t idat = std::size_t(
        std::search(checksum.begin(), checksum.end(), std::begin("IDAT"), std::end("IDAT") - 1) -
        checksum.begin());
    const std::size_t size = std::size_t(checksum[idat - 4]) << 24 |
                             std::size_t(checksum[idat - 3]) << 16 |
                             std::size_t(checksum[idat - 2]) << 8 | checksum[idat - 1];
    checksum[idat + 4 + size] ^= 1;
    struct Damaged {
        Bytes file;
        FileFormat format;
        bool refused;
    };
    const Damaged damaged[] = {
        {checksum, FileFormat::Png, true},
        {cut(bytesOf(fixture("basn3p08.png"))), FileFormat::Png, true},
        {cut(bytesOf(fixture("gif-animation-local-tables.gif"))), FileFormat::Gif, true},
        {cut(bytesOf(fixture("palette-8-bit-packbits.tif"))), FileFormat::Tiff, false},
        {cut(bytesOf(fixture("pal8rle.bmp"))), FileFormat::Bmp, true}};
    const std::string path = ::testing::TempDir() + "damaged-palette-file";
    for (const auto& [file, format, refused] : damaged) {
        SCOPED_TRACE(nameOf(format));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        for (const bool copies : {false, true})
            for (const bool held : {false, true}) {
                bool threw = false;
                try {
                    converted(path, format, copies, held);
                } catch (const Error&) {
                    threw = true;
                } catch (const ReadFailure&) {
                    threw = true;
                }
                EXPECT_EQ(threw, refused) << "copied " << copies << ", held " << held;
            }
    }
    std::remove(path.c_str());
}

// A run-length file of `bits` (4 or 8) larger than the pieces a file read in place is checked
// in, with codes of every kind across their bounds: runs, literals of 255 pixels, moves up.
Bytes largeRunLengthBmp(int bits) {
    constexpr int kWidth = 640, kHeight = 1000;
    const std::size_t colours = std::size_t{1} << bits;
    Bytes data;
    for (int y = 0; y < kHeight; ++y) {
        if (y % 97 == 50) {  // this row left out, to the next one up
            data.insert(data.end(), {0, 2, 0, 1});
            continue;
        }
        int x = 0;
        if (y % 3 != 2) {
            const int bytes = bits == 8 ? 255 : 128;
            data.insert(data.end(), {0, 255});
            for (int i = 0; i < bytes; ++i) data.push_back(std::uint8_t(i * 7 + y));
            if (bytes & 1) data.push_back(0);
            x = 255;
        }
        for (int run = 0; x < kWidth; x += run) {
            run = std::min(kWidth - x, (x + y) % 7 + 1);
            data.insert(data.end(), {std::uint8_t(run), std::uint8_t(x * 3 + y)});
        }
        data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 1});
    Bytes file(14 + 40 + 4 * colours, 0);
    const auto store = [&](std::size_t at, std::size_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    store(2, file.size() + data.size(), 4);
    store(10, file.size(), 4);
    store(14, 40, 4);
    store(18, kWidth, 4);
    store(22, kHeight, 4);
    store(26, 1, 2);
    store(28, std::size_t(bits), 2);
    store(30, bits == 8 ? 1 : 2, 4);  // RLE8, RLE4
    store(34, data.size(), 4);
    store(46, colours, 4);
    for (std::size_t i = 0; i < colours; ++i)
        store(54 + 4 * i, (i * 37 % 256) | (i * 11 % 256) << 8 | (255 - i * 5 % 256) << 16, 4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Such files are copied as they are held, and show what an encoding shows; cut short within
// their codes, they are refused.
TEST(PaletteCopies, OfLargeRunLengthFilesKeepTheirCodesWhole) {
    const std::string path = ::testing::TempDir() + "large-run-length.bmp";
    const auto write = [&](const Bytes& file) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    };
    for (const int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        Bytes file = largeRunLengthBmp(bits);
        ASSERT_GT(file.size(), std::size_t{256} << 10);  // a piece
        write(file);
        const Bytes copy = converted(path, FileFormat::Bmp, true);
        EXPECT_EQ(converted(path, FileFormat::Bmp, true, true), copy);
        EXPECT_EQ(bmpColours(copy), bmpColours(converted(path, FileFormat::Bmp, false)));
        EXPECT_EQ(bmpPixelData(copy), bmpPixelData(file));
        file.resize(file.size() - 1000);
        write(file);
        for (const bool held : {false, true}) {
            bool threw = false;
            try {
                converted(path, FileFormat::Bmp, true, held);
            } catch (const Error&) {
                threw = true;
            } catch (const ReadFailure&) {
                threw = true;
            }
            EXPECT_TRUE(threw) << "held " << held;
        }
    }
    std::remove(path.c_str());
}

// What keeps no palette, or not this file's data, is decoded and encoded: a depth asked for,
// another format, pages of a TIFF file.
TEST(PaletteCopies, AreNotMadeWhereThePixelsOrTheFormatChange) {
    const std::string gif = fixture("gif-still-64-colours.gif");
    EXPECT_EQ(converted(fixture("basn3p08.png"), FileFormat::Png, true, false, 24),
              converted(fixture("basn3p08.png"), FileFormat::Png, false, false, 24));
    EXPECT_EQ(converted(gif, FileFormat::Png, true), converted(gif, FileFormat::Png, false));
    const std::string pages = fixture("palette-pages-1-and-4-bit.tif");
    EXPECT_EQ(converted(pages, FileFormat::Tiff, true), converted(pages, FileFormat::Tiff, false));
}

}  // namespace
}  // namespace velmiro
