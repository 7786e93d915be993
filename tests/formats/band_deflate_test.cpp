// SPDX-License-Identifier: MIT
// PNG's pixels deflated in bands on many threads against libpng writing the same rows as one
// stream: the same filtered rows, barely more bytes, and the same file on any number of
// threads. TIFF's strips deflated on many threads against libtiff writing the same rows.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/raster/row_layouts.h"
#include "support/format_files.h"

namespace velmiro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Random rows repeating every 16: one band's rows repeat the band before, and are found there
// only through its dictionary.
Bytes repeatingRows(const PictureFormat& format) {
    // Zero-filled at the full pixel size; every byte of every row, padding included, is then
    // overwritten below.
    Bytes rows(format.pixelBytes(), 0);
    // A fixed seed gives the same rows on every call, so each writer is handed identical input.
    std::uint32_t noise = 99;
    for (int y = 0; y < format.height; ++y)
        for (std::size_t i = 0; i < format.bytesPerRow(); ++i) {
            // A linear congruential step; only its top byte is kept below, since the low bits of
            // such a generator repeat after short periods.
            noise = noise * 1103515245u + 12345u;
            // Rows 0 to 15 are random; from row 16 on, each byte copies the row 16 above, so row
            // 17 equals row 1 and the picture is one 16-row block repeated.
            rows[std::size_t(y) * format.bytesPerRow() + i] =
                y < 16 ? std::uint8_t(noise >> 24)
                       : rows[std::size_t(y - 16) * format.bytesPerRow() + i];
        }
    return rows;
}

// A smooth picture with some grain, as photos and drawings are: deflate finds matches across
// rows, and so across bands.
Bytes photoLikeRows(const PictureFormat& format) {
    Bytes rows(format.pixelBytes(), 0);
    // Only a row's pixel bytes are filled; any padding up to bytesPerRow stays zero from the
    // initialisation.
    const std::size_t used = pixelBytesPerRow(format.width, format.bitsPerPixel);
    std::uint32_t grain = 12345;
    for (int y = 0; y < format.height; ++y)
        for (std::size_t i = 0; i < used; ++i) {
            grain = grain * 1103515245u + 12345u;
            // The wave spans 27 to 227 and the grain (top three bits) adds 0 to 7, so a byte never
            // passes 234 and the cast never wraps.
            const double wave = 127 + 100 * std::sin(double(i) / 37.0 + double(y) / 23.0);
            rows[std::size_t(y) * format.bytesPerRow() + i] =
                std::uint8_t(int(wave) + int(grain >> 29));
        }
    return rows;
}

// The file written on four threads, which must be the one written on one.
Bytes sameOnOneAndFourThreads(FileFormat format, const testing::Pages& pages) {
    // Both encodings run before the comparison; on a mismatch the failure is recorded and the
    // four-thread file is still returned for the checks that follow.
    WriteSettings settings;
    settings.threads = 1;
    const Bytes alone = testing::encodePages(format, pages, settings);
    settings.threads = 4;
    Bytes together = testing::encodePages(format, pages, settings);
    EXPECT_EQ(alone, together);
    return together;
}

// The same rows written by libpng alone, at its defaults but for the level: one stream.
Bytes libpngWrites(const PictureFormat& format, const Bytes& rows) {
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The write callback appends to `file` through libpng's io pointer; no flush callback is
    // given.
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    // Level 6 is zlib's default level.
    png_set_compression_level(png, 6);
    const bool indexed = format.isIndexed();
    // An indexed format's bits per pixel become the PNG bit depth (1, 2 or 8 in the cases below);
    // otherwise 16-bit samples give depth 16 and the rest depth 8.
    const int depth = indexed ? format.bitsPerPixel : format.hasWideSamples() ? 16 : 8;
    png_set_IHDR(png, info, png_uint_32(format.width), png_uint_32(format.height), depth,
                 indexed           ? PNG_COLOR_TYPE_PALETTE
                 : format.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA
                                   : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Built for every format but handed to libpng only when indexed.
    std::vector<png_color> palette(format.palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {png_byte(redOf(format.palette[i])), png_byte(greenOf(format.palette[i])),
                      png_byte(blueOf(format.palette[i]))};
    if (indexed) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    // Set after png_write_info, so the header is written first; our rows are blue first and libpng
    // reorders them to red first as it writes them.
    if (!indexed) png_set_bgr(png);
    // Rows hold 16-bit samples in native order, while PNG stores them big-endian, so a
    // little-endian host needs libpng to swap them.
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    // Rows are taken at the bytesPerRow stride; libpng reads only each row's pixel bytes and
    // ignores the padding.
    for (int y = 0; y < format.height; ++y)
        png_write_row(png, rows.data() + std::size_t(y) * format.bytesPerRow());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

// PNG stores chunk lengths and CRCs as four big-endian bytes.
std::uint32_t bigEndian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The file's IDAT chunks joined: its zlib stream. Every chunk's CRC is checked on the way,
// and the file must end with IEND.
Bytes pixelStream(const Bytes& file) {
    Bytes stream;
    std::string last;
    // Starts past the 8-byte PNG signature; each chunk is 4 length bytes, 4 type bytes, its data
    // and a 4-byte CRC, hence the 12 + size step.
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t size = bigEndian(&file[at]);
        // A chunk claiming more bytes than remain stops the walk, and the check that `at` reached
        // the end then fails.
        if (at + 12 + size > file.size()) break;
        last.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        // The CRC covers the type and the data, size + 4 bytes starting at the type.
        EXPECT_EQ(crc32(0, &file[at + 4], uInt(size + 4)), bigEndian(&file[at + 8 + size])) << last;
        // IDAT data is joined in file order, so the result is one zlib stream however the writer
        // split it into chunks.
        if (last == "IDAT")
            stream.insert(stream.end(), file.begin() + long(at + 8),
                          file.begin() + long(at + 8 + size));
        at += 12 + size;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(last, "IEND");
    return stream;
}

// zlib's inflate of the whole stream, which checks its Adler-32 too.
Bytes inflated(const Bytes& stream, std::size_t expected) {
    // One byte beyond what is expected, so a stream inflating to too much fails with a buffer
    // error instead of fitting exactly; the resize makes shorter output compare unequal.
    Bytes out(expected + 1);
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), uLong(stream.size())), Z_OK);
    out.resize(size);
    return out;
}

// libpng's full reading of the file, which checks every chunk's CRC.
Bytes libpngReads(const Bytes& file, const PictureFormat& format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_memory(&image, file.data(), file.size()), 0)
        << image.message;
    // Both files are decoded to the same RGBA layout, so their pixels compare byte for byte.
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0)
        << image.message;
    EXPECT_EQ(int(image.width), format.width);
    return pixels;
}

TEST(PngDeflate, BandsOnManyThreadsMakeLibpngsStreamInOneValidFile) {
    // `repeating` defaults to false; only the repeating-rows case sets it.
    const struct {
        const char* name;
        PictureFormat format;
        bool repeating = false;
    } cases[] = {
        {"rgb, 20 bands", testing::rasterFormat(1500, 1400, 24)},
        {"rgba", testing::rasterFormat(600, 900, 32, true)},
        {"16-bit rgb", testing::rasterFormat(400, 700, 48)},
        {"16-bit rgba", testing::rasterFormat(300, 500, 64, true)},
        {"palette", testing::rasterFormat(1000, 1200, 8)},
        {"palette of repeating rows", testing::rasterFormat(1000, 3000, 8), true},
        {"2-bit palette", testing::rasterFormat(999, 800, 2)},
        {"1-bit palette", testing::rasterFormat(13, 5, 1)},
        {"one column", testing::rasterFormat(1, 300, 24)},
        {"one row", testing::rasterFormat(5000, 1, 24)},
        // Rows wider than the window, and than a band.
        {"wide rows", testing::rasterFormat(120000, 6, 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Pages pages;
        pages.formats = {c.format};
        pages.rows = {c.repeating ? repeatingRows(c.format) : photoLikeRows(c.format)};
        const std::size_t rowBytes = pixelBytesPerRow(c.format.width, c.format.bitsPerPixel);
        // Each filtered row is a one-byte filter type and then its pixel bytes: 1400 rows of 4500
        // pixel bytes inflate to 4501 × 1400 = 6,301,400 bytes.
        const std::size_t streamSize = (rowBytes + 1) * std::size_t(c.format.height);

        const Bytes together = sameOnOneAndFourThreads(FileFormat::Png, pages);

        const Bytes reference = libpngWrites(c.format, pages.rows[0]);
        const Bytes ours = pixelStream(together), theirs = pixelStream(reference);
        // Equal inflated streams mean every row got the same filter type and the same filtered
        // bytes as libpng gave it.
        EXPECT_EQ(inflated(ours, streamSize), inflated(theirs, streamSize));
        // At most 1% larger plus 64 bytes: if libpng's stream is 100,000 bytes, ours may be up to
        // 101,064.
        EXPECT_LE(double(ours.size()), 1.01 * double(theirs.size()) + 64);
        EXPECT_EQ(libpngReads(together, c.format), libpngReads(reference, c.format));
    }
}

// The same rows written by libtiff alone, a row at a time, deflated with the horizontal
// predictor in strips of as many rows as our writer's, each page one after the other.
void libtiffWrites(const std::string& path, const testing::Pages& pages) {
    // An ASSERT in a void function returns from it on failure, leaving the file unwritten.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (std::size_t p = 0; p < pages.formats.size(); ++p) {
        const PictureFormat& format = pages.formats[p];
        const bool indexed = format.isIndexed();
        // Indexed pages are written as one grey sample per pixel with no palette, so only the
        // index values are compared.
        const std::uint16_t samples = indexed ? 1 : std::uint16_t(format.samplesPerPixel());
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(format.width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(format.height));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE,
                     std::uint16_t(indexed                   ? format.bitsPerPixel
                                   : format.hasWideSamples() ? 16
                                                             : 8));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, indexed ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        // The horizontal predictor is set only for RGB pages; indexed pages are deflated without
        // it.
        if (!indexed) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // A fourth sample is declared as one extra sample of unassociated alpha.
        if (samples == 4) {
            const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
        }
        // As many rows as fit in 65536 bytes, at least one: a bytesPerRow of 3600 gives 18 rows
        // per strip, a row of 90,000 bytes gives 1.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     std::uint32_t(std::max<std::size_t>(1, 65536 / format.bytesPerRow())));
        const std::size_t rowBytes = pixelBytesPerRow(format.width, format.bitsPerPixel);
        // A scratch row, so swapping samples leaves the pages' own rows untouched.
        Bytes row(rowBytes);
        for (int y = 0; y < format.height; ++y) {
            std::memcpy(row.data(), pages.rows[p].data() + std::size_t(y) * format.bytesPerRow(),
                        rowBytes);
            // Our rows are blue first, TIFF's red first.
            const std::size_t sampleBytes = format.hasWideSamples() ? 2 : 1;
            // The loop condition skips indexed pages; otherwise each pixel's first and third
            // samples trade places byte by byte: for 16-bit RGB pixel x, bytes 6x+b and 6x+4+b.
            for (std::size_t x = 0; !indexed && x < std::size_t(format.width); ++x)
                for (std::size_t b = 0; b < sampleBytes; ++b)
                    std::swap(row[(x * samples) * sampleBytes + b],
                              row[(x * samples + 2) * sampleBytes + b]);
            ASSERT_GE(TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0), 0);
        }
        // Ends the page, so the fields set next start a new directory.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

struct TiffPages {
    std::vector<Bytes> rows;  // every page's decoded rows, one after the other
    // Strips per page, in page order, to match our writer's strip layout against libtiff's.
    std::vector<tstrip_t> strips;
};

// libtiff's decoding of every page: its rows and its number of strips.
TiffPages libtiffReads(const std::string& path) {
    TiffPages read;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tiff, nullptr);
    // A file that fails to open gives no pages, which the size check in the test then catches.
    if (!tiff) return read;
    // TIFFReadDirectory moves to the next page and returns 0 after the last, so every page is read
    // once.
    do {
        std::uint32_t height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        // libtiff's scanline size for this page: pixel bytes only, with samples red first.
        Bytes rows(std::size_t(TIFFScanlineSize(tiff)) * height);
        for (std::uint32_t y = 0; y < height; ++y)
            EXPECT_GE(
                TIFFReadScanline(tiff, rows.data() + y * std::size_t(TIFFScanlineSize(tiff)), y),
                0);
        read.rows.push_back(std::move(rows));
        read.strips.push_back(TIFFNumberOfStrips(tiff));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return read;
}

TEST(TiffDeflate, StripsOnManyThreadsReadAsLibtiffsOwn) {
    const struct {
        const char* name;
        std::vector<PictureFormat> pages;
    } cases[] = {
        {"rgb", {testing::rasterFormat(1200, 900, 24)}},
        {"rgba", {testing::rasterFormat(500, 600, 32, true)}},
        {"16-bit rgb", {testing::rasterFormat(400, 500, 48)}},
        {"16-bit rgba", {testing::rasterFormat(300, 400, 64, true)}},
        {"palette", {testing::rasterFormat(900, 700, 8)}},
        {"rows wider than a strip", {testing::rasterFormat(30000, 7, 24)}},
        {"pages",
         {testing::rasterFormat(640, 480, 24), testing::rasterFormat(800, 300, 32, true),
          testing::rasterFormat(50, 40, 8)}},
    };
    // Both paths carry the process id so concurrent runs don't share files; each case overwrites
    // the same two paths.
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string ours =
        (folder / ("velmiro-tiff-ours-" + std::to_string(::getpid()))).string();
    const std::string theirs =
        (folder / ("velmiro-tiff-theirs-" + std::to_string(::getpid()))).string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Pages pages;
        pages.formats = c.pages;
        for (const PictureFormat& format : c.pages) pages.rows.push_back(photoLikeRows(format));
        const Bytes together = sameOnOneAndFourThreads(FileFormat::Tiff, pages);

        // The temporary stream is flushed and closed at the end of this statement, before libtiff
        // opens the file.
        std::ofstream(ours, std::ios::binary)
            .write(reinterpret_cast<const char*>(together.data()),
                   std::streamsize(together.size()));
        libtiffWrites(theirs, pages);
        const TiffPages read = libtiffReads(ours), reference = libtiffReads(theirs);
        // Equal strip counts show our strips hold the same number of rows as libtiff's.
        EXPECT_EQ(read.strips, reference.strips);
        ASSERT_EQ(read.rows.size(), reference.rows.size());
        for (std::size_t p = 0; p < read.rows.size(); ++p)
            EXPECT_EQ(read.rows[p], reference.rows[p]) << "page " << p;
        // Here the bound is 1% of libtiff's file size, with no fixed allowance.
        EXPECT_LE(double(together.size()), 1.01 * double(std::filesystem::file_size(theirs)));
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
}

}  // namespace
}  // namespace velmiro
