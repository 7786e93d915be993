// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/registry/registry.h"
#include "formats/tiff/tiff_rows.h"
#include "support/format_files.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using testing::asWideColour;
using testing::decodePages;
using testing::encodePages;
using testing::Pages;
using testing::rasterFormat;

using namespace std::string_literals;

// Builds a one-page Pages of the given layout with random rows drawn from the caller's generator.
// Each call advances that generator, so successive cases in a loop get different pixels, and a
// test run can still be repeated exactly from its seed.
Pages onePicture(const PictureFormat& format, std::mt19937& random) {
    Pages pages;
    pages.formats = {format};
    pages.rows = {testing::randomRows(format, random)};
    return pages;
}

TEST(Registry, TellsFormatsByTheirFirstBytesAndNamesByTheirExtensions) {
    // Each row pairs leading bytes with the format expected from them, or nullopt where no format
    // may be claimed. Strings holding NUL bytes use the s suffix, because a plain literal
    // converted to std::string would stop at its first NUL.
    const struct {
        std::string firstBytes;
        std::optional<FileFormat> format;
    } contents[] = {
        {"BM\x36\0\0\0"s, FileFormat::Bmp},
        {"\x89PNG\r\n\x1a\n", FileFormat::Png},
        {"\xFF\xD8\xFF\xE0", FileFormat::Jpeg},
        {"II*\0"s, FileFormat::Tiff},
        {"MM\0*"s, FileFormat::Tiff},
        {"RIFF\x10\0\0\0WEBPVP8 "s, FileFormat::Webp},
        {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
        {"GIF89a", FileFormat::Gif},
        {"P6\n", FileFormat::Ppm},
        {"P7\n", FileFormat::Pam},
        {"8BPS", std::nullopt},
        {"B", std::nullopt},
    };
    // The string's chars are viewed as uint8_t and passed as a pointer and size pair. On a
    // mismatch the bytes themselves are streamed into the failure message.
    for (const auto& c : contents)
        EXPECT_EQ(formatOfContent({reinterpret_cast<const std::uint8_t*>(c.firstBytes.data()),
                                   c.firstBytes.size()}),
                  c.format)
            << c.firstBytes;
    // The name cases expect only the last path component's extension to count, in any letter case.
    // A directory named like a picture doesn't make its file one, and a bare "png" or ".png" names
    // no format.
    const struct {
        std::string name;
        std::optional<FileFormat> format;
    } names[] = {
        {"a.bmp", FileFormat::Bmp},   {"dir.png/a.PNG", FileFormat::Png},
        {"a.jpg", FileFormat::Jpeg},  {"a.JPEG", FileFormat::Jpeg},
        {"a.tif", FileFormat::Tiff},  {"a.tiff", FileFormat::Tiff},
        {"a.webp", FileFormat::Webp}, {"a.gif", FileFormat::Gif},
        {"a.pnm", FileFormat::Ppm},   {"a.pgm", FileFormat::Pgm},
        {"a.psd", std::nullopt},      {"png", std::nullopt},
        {".png", std::nullopt},       {"dir.png/picture", std::nullopt},
    };
    for (const auto& c : names) EXPECT_EQ(formatForFileName(c.name), c.format) << c.name;
}

// Every lossless format gives back the colours and opacity it was given, in each layout it
// holds, at 8 and 16 bits a sample.
TEST(Formats, LosslessFormatsKeepEveryPixel) {
    // Each case pairs a layout written with the bitsPerPixel expected on reading, and in every
    // case here the two are equal. A width of 13 leaves packed rows ending part way into a byte:
    // 13 pixels at 4 bits are 52 bits, 6.5 bytes, and at 1 bit they are 13 bits.
    const struct {
        FileFormat file;
        PictureFormat format;
        int bitsRead;  // the layout read back
    } cases[] = {
        {FileFormat::Png, rasterFormat(13, 7, 24), 24},
        {FileFormat::Png, rasterFormat(13, 7, 32, true), 32},
        {FileFormat::Png, rasterFormat(13, 7, 48), 48},
        {FileFormat::Png, rasterFormat(13, 7, 64, true), 64},
        {FileFormat::Png, rasterFormat(13, 7, 4, true), 4},
        {FileFormat::Png, rasterFormat(13, 7, 1), 1},
        {FileFormat::Tiff, rasterFormat(13, 7, 24), 24},
        {FileFormat::Tiff, rasterFormat(13, 7, 32, true), 32},
        {FileFormat::Tiff, rasterFormat(13, 7, 48), 48},
        {FileFormat::Tiff, rasterFormat(13, 7, 64, true), 64},
        {FileFormat::Tiff, rasterFormat(13, 7, 8), 8},
        {FileFormat::Tiff, rasterFormat(13, 7, 2), 2},
        {FileFormat::Webp, rasterFormat(13, 7, 24), 24},
        {FileFormat::Bmp, rasterFormat(13, 7, 24), 24},
        {FileFormat::Bmp, rasterFormat(13, 7, 32, true), 32},
        {FileFormat::Bmp, rasterFormat(13, 7, 8), 8},
    };
    // A fixed seed makes the random rows, and so any failure, the same on every run.
    std::mt19937 random(5);
    for (const auto& c : cases) {
        const Pages written = onePicture(c.format, random);
        // decodePages reports through this out-parameter the format it recognised in the encoded
        // bytes. The next checks require it to be the one written.
        FileFormat read{};
        const Pages back = decodePages(encodePages(c.file, written, testing::lossless()), &read);
        const std::string name =
            std::string(nameOf(c.file)) + " " + std::to_string(c.format.bitsPerPixel);
        EXPECT_EQ(read, c.file) << name;
        ASSERT_EQ(back.formats.size(), 1u) << name;
        EXPECT_EQ(back.formats[0].bitsPerPixel, c.bitsRead) << name;
        // WebP files hold no resolution.
        if (c.file != FileFormat::Webp) {
            EXPECT_EQ(back.formats[0].resolution, c.format.resolution) << name;
        }
        // Each side is converted by its own format before comparing, so pixels are compared as
        // colours and opacity rather than as raw bytes.
        EXPECT_EQ(asWideColour(back.formats[0], back.rows[0]),
                  asWideColour(c.format, written.rows[0]))
            << name;
    }
}

// WebP without loss keeps opacity, and the colour of pixels fully transparent too.
TEST(Formats, LosslessWebpKeepsTheColourUnderTransparency) {
    std::mt19937 random(8);
    Pages written = onePicture(rasterFormat(9, 4, 32, true), random);
    // With 4 bytes a pixel, i = 3, 19, 35, ... is byte 3 of pixels 0, 4, 8 and so on. The other
    // bytes of those pixels keep their random values, and the comparison below requires them back
    // exactly.
    for (std::size_t i = 3; i < written.rows[0].size(); i += 16) written.rows[0][i] = 0;
    const Pages back = decodePages(encodePages(FileFormat::Webp, written, testing::lossless()));
    EXPECT_EQ(asWideColour(back.formats[0], back.rows[0]),
              asWideColour(written.formats[0], written.rows[0]));
}

// EXIF is given as raw bytes and XMP as a string. JPEG, PNG and WebP must each return both
// unchanged, while TIFF is checked for XMP alone.
TEST(Formats, MetadataIsCarriedAsItIs) {
    std::mt19937 random(2);
    Pages written = onePicture(rasterFormat(8, 8, 24), random);
    written.metadata.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    written.metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    for (FileFormat file : {FileFormat::Jpeg, FileFormat::Png, FileFormat::Webp}) {
        const Pages back = decodePages(encodePages(file, written));
        EXPECT_EQ(back.metadata.exif, written.metadata.exif) << nameOf(file);
        EXPECT_EQ(back.metadata.xmp, written.metadata.xmp) << nameOf(file);
    }
    const Pages tiff = decodePages(encodePages(FileFormat::Tiff, written));
    EXPECT_EQ(tiff.metadata.xmp, written.metadata.xmp);
}

// The chunk types of a PNG file, in order.
std::vector<std::string> pngChunks(const std::vector<std::uint8_t>& png) {
    std::vector<std::string> types;
    // Starting at 8 skips PNG's 8-byte signature. The loop runs only while 8 bytes remain for a
    // chunk's length and type, so it never reads past the end, even in a file cut inside a chunk.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        // The length is four big-endian bytes. Each byte is widened to size_t before shifting, so
        // a high first byte can't land in a promoted int's sign bit. For example, bytes 00 00 00
        // 0D give 13.
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        types.emplace_back(png.begin() + std::ptrdiff_t(at + 4),
                           png.begin() + std::ptrdiff_t(at + 8));
        // A step of 12 plus the length passes the length field, the type, the data and the 4-byte
        // CRC. A 13-byte chunk at offset 8 moves the scan to 33.
        at += 12 + length;
    }
    return types;
}

// A PNG holds one eXIf chunk at most, and checkers refuse a second: it comes once, before the
// pixels.
TEST(Formats, PngHoldsItsExifOnce) {
    std::mt19937 random(3);
    Pages written = onePicture(rasterFormat(8, 8, 24), random);
    written.metadata.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    written.metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const std::vector<std::string> chunks = pngChunks(encodePages(FileFormat::Png, written));
    // Both pieces of metadata are set, and each must make exactly one chunk of its type.
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "eXIf"), 1);
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "iTXt"), 1);
    const auto pixels = std::find(chunks.begin(), chunks.end(), "IDAT");
    // The first eXIf must come before the first IDAT, and the file must end with IEND.
    EXPECT_LT(std::find(chunks.begin(), chunks.end(), "eXIf"), pixels);
    EXPECT_EQ(chunks.back(), "IEND");
}

// Lossless WebP spends the effort libwebp's own tools spend by default (cwebp -lossless: 75,
// method 4): the file is the one libwebp makes so, byte for byte.
TEST(Formats, LosslessWebpSpendsTheEffortOfLibwebpsTools) {
    std::ifstream in(std::string(VELMIRO_FORMAT_FIXTURES) + "/sampled-444-q90.jpg",
                     std::ios::binary);
    // istreambuf_iterator reads every byte of the fixture unformatted, and the decoded rows become
    // the input to both encoders.
    const Pages written = decodePages({std::istreambuf_iterator<char>(in), {}});  // a photo
    const int width = written.formats[0].width, height = written.formats[0].height;
    const std::vector<std::uint8_t> ours =
        encodePages(FileFormat::Webp, written, testing::lossless());
    // The reference encoding starts from WebPConfigInit's defaults and changes only lossless and
    // exact. exact keeps the RGB values under transparent pixels.
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    config.exact = 1;
    WebPPicture picture;
    ASSERT_TRUE(WebPPictureInit(&picture));
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    // ImportBGR reads each pixel as blue, green, red with the rows' own stride. This matches the
    // decoded rows, where red is the third byte of a pixel, as the CMYK test below also relies on.
    ASSERT_TRUE(WebPPictureImportBGR(&picture, written.rows[0].data(),
                                     int(written.formats[0].bytesPerRow())));
    // The memory writer gathers WebPEncode's output. The writer callback and custom_ptr route the
    // bytes to it.
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    ASSERT_TRUE(WebPEncode(&config, &picture));
    // The output is copied before WebPMemoryWriterClear frees the writer's buffer.
    const std::vector<std::uint8_t> libwebps(memory.mem, memory.mem + memory.size);
    WebPMemoryWriterClear(&memory);
    WebPPictureFree(&picture);
    EXPECT_EQ(ours, libwebps);
}

// libjxl's threads share the work alone: the file and the pixels read back are the same on one
// thread as on many, with and without loss.
TEST(Formats, JpegXlIsTheSameOnAnyNumberOfThreads) {
    std::mt19937 random(12);
    const Pages written = onePicture(rasterFormat(700, 300, 24), random);
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        std::vector<std::vector<std::uint8_t>> files, pixels;
        for (const unsigned threads : {1u, 4u}) {
            WriteSettings settings;
            settings.lossless = lossless;
            settings.threads = threads;
            files.push_back(encodePages(FileFormat::Jxl, written, settings));
            // Both decodes read files.front(), so pixels[0] and pixels[1] differ only in the
            // reader's thread count. Whether the files themselves match is checked on its own
            // below.
            pixels.push_back(decodePages(files.front(), nullptr, ReadSettings{threads}).rows[0]);
        }
        EXPECT_EQ(files[0], files[1]);
        EXPECT_EQ(pixels[0], pixels[1]);
    }
}

// TIFF strips of about 64 KiB, not libtiff's default of 8 KiB (one row a strip for a wide
// photo).
TEST(Formats, TiffStripsHoldAboutSixtyFourKilobytes) {
    std::mt19937 random(9);
    // At 24 bits a row is 9000 bytes. Strips of 6 or 7 rows (54000 or 63000 bytes) pass the bounds
    // below, while 5 rows (45000 bytes) fall under them.
    const Pages written = onePicture(rasterFormat(3000, 40, 24), random);
    const std::vector<std::uint8_t> tiff = encodePages(FileFormat::Tiff, written);
    // The process id in the name keeps test processes running at once from sharing the file.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("velmiro-strips-" + std::to_string(::getpid()) + ".tif");
    // The temporary ofstream is destroyed at the end of this statement, flushing and closing the
    // file before TIFFOpen reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
    TIFF* file = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetField(file, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // TIFFScanlineSize64 gives one row's bytes, and times rows per strip that is a full strip's
    // size.
    const std::int64_t stripBytes = std::int64_t(rowsPerStrip) * TIFFScanlineSize64(file);
    TIFFClose(file);
    std::filesystem::remove(path);
    EXPECT_GT(stripBytes, 48 * 1024);
    EXPECT_LE(stripBytes, 64 * 1024);
}

// Three 6 by 5 pictures with opacity, each marked timed, with durations of 100, 200 and 300 ms.
TEST(Formats, ManyPicturesStayManyWithTheirTiming) {
    std::mt19937 random(4);
    Pages pages;
    for (int i = 0; i < 3; ++i) {
        pages.formats.push_back(rasterFormat(6, 5, 32, true));
        pages.rows.push_back(testing::randomRows(pages.formats.back(), random));
        FrameTiming timing;
        timing.durationMs = 100 * (i + 1);
        timing.timed = true;
        pages.timings.push_back(timing);
    }
    for (FileFormat file : {FileFormat::Tiff, FileFormat::Webp}) {
        const Pages back = decodePages(encodePages(file, pages, testing::lossless()));
        ASSERT_EQ(back.formats.size(), 3u) << nameOf(file);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(asWideColour(back.formats[i], back.rows[i]),
                      asWideColour(pages.formats[i], pages.rows[i]))
                << nameOf(file) << " " << i;
            // Durations are compared only for WebP. For TIFF, only the page count and pixels are
            // checked.
            if (file == FileFormat::Webp) {
                EXPECT_EQ(back.timings[i].durationMs, 100 * (i + 1));
            }
        }
    }
    // Pages that say nothing of time (a TIFF's) are shown half a second each.
    for (FrameTiming& timing : pages.timings) timing = {};
    // Every timing has been reset to its default, untimed value, and each WebP frame written from
    // it must come back at 500 ms.
    const Pages untimed = decodePages(encodePages(FileFormat::Webp, pages, testing::lossless()));
    ASSERT_EQ(untimed.timings.size(), 3u);
    for (const FrameTiming& timing : untimed.timings) EXPECT_EQ(timing.durationMs, 500);
}

// A picture the same as the one before is a frame of its own all the same (libwebp's encoder
// would make the two one frame shown twice as long, and pictures all alike one still picture),
// as libwebp's own decoder shows them.
TEST(Formats, AnUnchangedPictureStaysAFrame) {
    // Equal letters share identical rows: "ABBC" has its second and third pictures the same, and
    // "AAA" is one picture three times.
    for (const std::string pattern : {"ABBC", "AA", "AAA", "AAB", "ABB"}) {
        // Reseeding for each pattern makes A, always the first letter drawn, the same picture in
        // every pattern.
        std::mt19937 random(5);
        Pages pages;
        std::map<char, std::vector<std::uint8_t>> drawn;
        for (char letter : pattern) {
            pages.formats.push_back(rasterFormat(12, 8, 24));
            // A letter's rows are drawn on its first appearance only, and later repeats reuse
            // them.
            if (!drawn.contains(letter))
                drawn[letter] = testing::randomRows(pages.formats.back(), random);
            pages.rows.push_back(drawn[letter]);
            pages.timings.emplace_back();
        }
        for (const WriteSettings& settings : {testing::lossless(), WriteSettings{}}) {
            SCOPED_TRACE(pattern + (settings.lossless ? " lossless" : " lossy"));
            const std::vector<std::uint8_t> file = encodePages(FileFormat::Webp, pages, settings);
            const auto shown = testing::referenceDecode(file);
            ASSERT_TRUE(shown);
            // One shown picture per letter proves no two frames were merged.
            ASSERT_EQ(shown->size(), pattern.size());
            for (std::size_t i = 1; i < pattern.size(); ++i) {
                // Neighbouring shown pictures must be equal exactly where neighbouring letters
                // are. For "AAB", pictures 0 and 1 are equal and pictures 1 and 2 differ.
                EXPECT_EQ((*shown)[i] == (*shown)[i - 1], pattern[i] == pattern[i - 1]) << i;
            }
            for (const FrameTiming& timing : decodePages(file).timings)
                EXPECT_EQ(timing.durationMs, 500);
        }
    }
}

// A file cut short is a read error, and a file whose data is damaged is invalid, in every
// format; never a picture of what was guessed.
TEST(Formats, DamagedAndShortFilesAreRefused) {
    std::mt19937 random(7);
    const Pages written = onePicture(rasterFormat(64, 64, 24), random);
    for (FileFormat file :
         {FileFormat::Png, FileFormat::Jpeg, FileFormat::Tiff, FileFormat::Webp}) {
        std::vector<std::uint8_t> bytes = encodePages(file, written);
        // The first two thirds of the file is kept: 3000 bytes would become 2000.
        std::vector<std::uint8_t> cut(bytes.begin(),
                                      bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3));
        try {
            decodePages(cut);
            ADD_FAILURE() << nameOf(file) << ": a short file was read";
        } catch (const Error& e) {
            // A cut TIFF need only throw some Error; for the other formats it must report a read
            // error. An exception of another type escapes the catch and fails the test.
            if (file != FileFormat::Tiff) {
                EXPECT_EQ(e.problem(), Problem::ReadError) << nameOf(file);
            }
        }
        // A run of bytes in the middle of the data overwritten: WebP data has no checksum to
        // tell.
        if (file == FileFormat::Webp) continue;
        // XOR with a nonzero constant changes each of the 40 bytes from the middle onward.
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] ^= 0x5A;
        EXPECT_THROW(decodePages(bytes), Error) << nameOf(file);
    }
    EXPECT_THROW(decodePages({}), Error);
}

// Adobe's CMYK files, as Photoshop writes them and TurboJPEG too, store each ink inverted:
// 255 is no ink. Read as colour, full magenta and yellow are red.
TEST(Formats, CmykJpegIsReadAsColour) {
    const std::vector<std::uint8_t> inks(16 * 16 * 4, 0);
    std::vector<std::uint8_t> cmyk = inks;
    // Bytes 0 and 3 of each pixel become 255 and the middle two stay 0. Under the inverted storage
    // described above, the first and fourth inks are absent and the two middle inks are full.
    for (std::size_t i = 0; i < cmyk.size(); i += 4) cmyk[i] = cmyk[i + 3] = 255;
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Pitch 0 tells TurboJPEG the 16 by 16 rows are packed with no padding. Quality 100 with 4:4:4
    // sampling keeps the loss within the tolerance of 3 checked below.
    ASSERT_EQ(
        tjCompress2(encoder, cmyk.data(), 16, 0, 16, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 100, 0),
        0);
    const std::vector<std::uint8_t> file(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    const Pages back = decodePages(file);
    // The four inks are read back as 24-bit colour, three bytes a pixel.
    ASSERT_EQ(back.formats[0].bitsPerPixel, 24);
    for (std::size_t i = 0; i < back.rows[0].size(); i += 3) {
        EXPECT_NEAR(back.rows[0][i + 2], 255, 3) << i;  // red
        EXPECT_NEAR(back.rows[0][i + 1], 0, 3) << i;
        EXPECT_NEAR(back.rows[0][i], 0, 3) << i;
    }
}

}  // namespace
}  // namespace velmiro
