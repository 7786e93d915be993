// SPDX-License-Identifier: MIT
// The readers on files other programs wrote (the public suites, ImageMagick, Pillow, libtiff's
// and libwebp's tools, and a few made by hand to hold one fault each), measured against each
// format's own library decoding the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error.h"
#include "formats/raster/held_rows.h"
#include "formats/registry/registry.h"
#include "support/format_files.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using testing::decodePages;
using testing::Pages;
using testing::referenceDecode;
using testing::ReferencePages;

std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(VELMIRO_FORMAT_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Pages read here, as the reference gives them: red, green, blue and opacity rows at the
// reference's depth.
ReferencePages asReference(const Pages& pages, int bits) {
    ReferencePages result;
    for (std::size_t p = 0; p < pages.formats.size(); ++p) {
        const PictureFormat& format = pages.formats[p];
        const std::vector<std::uint8_t> wide = testing::asWideColour(format, pages.rows[p]);
        testing::ReferencePicture picture{format.width, format.height, bits, {}};
        const std::size_t stride = std::size_t(format.width) * 8;
        for (int y = 0; y < format.height; ++y)
            for (int x = 0; x < format.width; ++x) {
                std::uint16_t bgra[4];
                std::memcpy(bgra, wide.data() + std::size_t(y) * stride + 8 * std::size_t(x), 8);
                for (std::uint16_t v : {bgra[2], bgra[1], bgra[0], bgra[3]}) {
                    if (bits == 16) {
                        const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
                        picture.rgba.insert(picture.rgba.end(), b, b + 2);
                    } else {
                        picture.rgba.push_back(std::uint8_t(v / 257));
                    }
                }
            }
        result.push_back(std::move(picture));
    }
    return result;
}

// Where two decodings of a file part: "" where they agree.
std::string difference(const ReferencePages& read, const ReferencePages& reference) {
    if (read.size() != reference.size())
        return std::to_string(read.size()) + " pages, not " + std::to_string(reference.size());
    for (std::size_t p = 0; p < read.size(); ++p) {
        const auto &a = read[p], &b = reference[p];
        const std::string page = "page " + std::to_string(p) + ": ";
        if (a.width != b.width || a.height != b.height || a.bits != b.bits)
            return page + std::to_string(a.width) + "×" + std::to_string(a.height) + " at " +
                   std::to_string(a.bits) + " bits, not " + std::to_string(b.width) + "×" +
                   std::to_string(b.height) + " at " + std::to_string(b.bits);
        const std::size_t pixelBytes = std::size_t(a.bits) / 2;
        for (std::size_t i = 0; i < a.rgba.size(); ++i)
            if (a.rgba[i] != b.rgba[i]) {
                const std::size_t pixel = i / pixelBytes;
                return page + "pixel (" + std::to_string(pixel % std::size_t(a.width)) + ", " +
                       std::to_string(pixel / std::size_t(a.width)) + ") byte " +
                       std::to_string(i % pixelBytes) + ": " + std::to_string(a.rgba[i]) +
                       ", not " + std::to_string(b.rgba[i]);
            }
    }
    return "";
}

// Every file here is read as its format's library reads it, pixel for pixel.
TEST(ForeignFiles, AreReadAsTheirLibraryReadsThem) {
    const struct {
        const char* file;
        const char* what;
        const char* referenceFile;  // the file whose library decoding is expected, if another
    } cases[] = {
        {"basn2c08.png", "8-bit colour", nullptr},
        {"basi2c08.png", "the same, interlaced", "basn2c08.png"},
        {"tbbn0g04.png", "a grey colour key", nullptr},
        {"tbrn2c08.png", "an RGB colour key", nullptr},
        {"tbbn3p08.png", "a palette with opacities", nullptr},
        {"basn3p02.png", "a 2-bit palette", nullptr},
        {"g03n2c08.png", "gAMA on colour", nullptr},
        {"g10n3p04.png", "gAMA on a palette", nullptr},
        {"ancillary-second-gama.png", "a second gAMA, passed over", "ancillary-one-gama.png"},
        {"ancillary-invalid-chrm.png", "an invalid cHRM, passed over", nullptr},
        {"ancillary-srgb-intent-7.png", "sRGB intent 7, passed over", nullptr},
        {"ancillary-bad-time.png", "a bad tIME, passed over", nullptr},
        {"extra-image-data.png", "64 MiB of compressed rows past the picture",
         "extra-image-data-without.png"},
        {"every-16-bit-level.png", "Pillow's 16-bit grey", nullptr},
        {"miniswhite.tif", "ImageMagick's MINISWHITE grey", nullptr},
        {"bigtiff-le.tif", "little-endian BigTIFF, LZW", nullptr},
        {"lzw-without-end-code.tif", "an LZW strip without its end code", nullptr},
        {"tiled-last-tile-padded.tif", "16 × 16 tiles, the last one padded", nullptr},
        {"ojpeg-chewey-subsamp21-multi-strip.tif", "old-style JPEG, 4:2:2, in strips", nullptr},
        {"ojpeg-zackthecat-subsamp22-tiled.tif", "old-style JPEG, 4:2:0, a tile", nullptr},
        {"palette-256-colours.tif", "a colour map whose last entry is used", nullptr},
        {"pages-of-two-sizes.tif", "two pages of two sizes", nullptr},
        {"palette-pages-1-and-4-bit.tif", "palette pages of 1 and 4 bits", nullptr},
        {"jfif-72x144-per-inch.jpg", "ImageMagick's JPEG", nullptr},
        {"animation-loop-3.webp", "img2webp's animation", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        const auto reference = referenceDecode(fixture(c.referenceFile ? c.referenceFile : c.file));
        ASSERT_TRUE(reference);
        Pages pages;
        try {
            pages = decodePages(fixture(c.file));
        } catch (const Error& e) {
            ADD_FAILURE() << "refused: " << e.what();
            continue;
        }
        EXPECT_EQ(difference(asReference(pages, reference->front().bits), *reference), "");
    }
}

// PNM files, which no library here reads, as ImageMagick reads them (each beside its decoding
// into PNG): plain and raw, bits, grey and colour, maximum values of 1, 15, 255, 1023 and 65535,
// PAM with opacity, and a file of two pictures one after the other.
TEST(ForeignFiles, PnmFilesAreReadAsImageMagickReadsThem) {
    for (const char* name :
         {"pnm-p1-plain.pbm", "pnm-p4.pbm", "pnm-p2-plain-maxval-15.pgm", "pnm-p5.pgm",
          "pnm-p5-maxval-1023.pgm", "pnm-p3-plain.ppm", "pnm-p6.ppm", "pnm-p6-16-bit.ppm",
          "pnm-p7-rgb-alpha.pam", "pnm-p7-grey-alpha.pam"}) {
        SCOPED_TRACE(name);
        const auto reference = referenceDecode(fixture(std::string(name) + ".imagemagick.png"));
        ASSERT_TRUE(reference);
        const Pages pages = decodePages(fixture(name));
        EXPECT_EQ(difference(asReference(pages, reference->front().bits), *reference), "");
    }
    auto both = *referenceDecode(fixture("pnm-two-pictures.ppm.imagemagick.png"));
    both.push_back(
        referenceDecode(fixture("pnm-two-pictures.ppm.second.imagemagick.png"))->front());
    EXPECT_EQ(difference(asReference(decodePages(fixture("pnm-two-pictures.ppm")), 8), both), "");
}

// Pictures as seen: where a pixel is transparent its colour shows nothing, and is left out.
ReferencePages asSeen(ReferencePages pages) {
    for (auto& page : pages)
        for (std::size_t i = 0; i + 3 < page.rgba.size(); i += 4)
            if (page.rgba[i + 3] == 0) page.rgba[i] = page.rgba[i + 1] = page.rgba[i + 2] = 0;
    return pages;
}

// GIF files as ImageMagick shows them (its coalesced pictures, each beside the file): a still
// picture, an interlaced one, a transparent entry, an animation of a colour table each, and
// one whose pictures are smaller than the canvas and cleared after they are shown.
TEST(ForeignFiles, GifFilesAreShownAsImageMagickShowsThem) {
    const struct {
        const char* name;
        int pictures;
    } cases[] = {{"gif-still-64-colours", 1},       {"gif-interlaced", 1},
                 {"gif-still-transparent", 1},      {"gif-animation-local-tables", 3},
                 {"gif-animation-disposal", 3},     {"gif-animation-disposal-previous", 3},
                 {"gif-animation-moving-square", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReferencePages shown;
        for (int i = 0; i < c.pictures; ++i)
            shown.push_back(referenceDecode(fixture(std::string(c.name) + ".imagemagick-" +
                                                    std::to_string(i) + ".png"))
                                ->front());
        const Pages pages = decodePages(fixture(std::string(c.name) + ".gif"));
        EXPECT_EQ(difference(asSeen(asReference(pages, 8)), asSeen(shown)), "");
    }
    // A still picture keeps its colour indices: its palette is what a conversion changes.
    EXPECT_EQ(decodePages(fixture("gif-still-64-colours.gif")).formats[0].bitsPerPixel, 8);
}

// HEIF files as libheif's own tool decodes them (heif-convert's PNG beside each): link-u's
// AVIF of 8 bits with 4:2:0 chroma and of 12 bits with 4:4:4, both with opacity, and a HEIC
// of heif-enc's. heif-convert writes deeper samples shifted to the top of 16 bits (white is
// 65520 from 12 bits); the reader scales them to the whole range, as PNG's 16-bit are.
TEST(ForeignFiles, HeifFilesAreReadAsLibheifsToolDecodesThem) {
    const struct {
        const char* name;
        int bits;
    } cases[] = {{"avif-plum-blossom-small.profile0.8bpc.yuv420.alpha-full.avif", 8},
                 {"avif-plum-blossom-small.profile2.12bpc.yuv444.alpha-full.avif", 12},
                 {"heic-by-heif-enc.heic", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reference = referenceDecode(fixture(std::string(c.name) + ".heif-convert.png"));
        ASSERT_TRUE(reference);
        if (c.bits > 8) {
            const std::uint32_t top = (1u << c.bits) - 1;
            auto& rgba = reference->front().rgba;
            for (std::size_t i = 0; i + 1 < rgba.size(); i += 2) {
                std::uint16_t v;
                std::memcpy(&v, &rgba[i], 2);
                v = std::uint16_t(((std::uint32_t(v) >> (16 - c.bits)) * 65535 + top / 2) / top);
                std::memcpy(&rgba[i], &v, 2);
            }
        }
        const Pages pages = decodePages(fixture(c.name));
        EXPECT_EQ(difference(asReference(pages, reference->front().bits), *reference), "");
    }
}

// A HEIC of two pictures (heif-enc's of two files) is read as two, the primary first, each as
// heif-convert decodes it.
TEST(ForeignFiles, AHeicOfTwoPicturesIsReadAsTwo) {
    const std::string name = "heic-two-pictures-by-heif-enc.heic";
    ReferencePages shown;
    for (const char* which : {"-1", "-2"})
        shown.push_back(referenceDecode(fixture(name + ".heif-convert" + which + ".png"))->front());
    EXPECT_EQ(difference(asReference(decodePages(fixture(name)), 8), shown), "");
}

// Grey AVIF of 10 and 12 bits as avifdec decodes them (its 16-bit PNG beside each): a limited
// range, 16 to 235 of 8 bits, stretched to the whole, a full range left whole.
TEST(ForeignFiles, GreyAvifIsReadInItsRangeAsAvifdecReadsIt) {
    for (const std::string name :
         {"avif-grey-10-limited-by-avifenc.avif", "avif-grey-12-limited-by-avifenc.avif",
          "avif-grey-10-full-by-avifenc.avif"}) {
        SCOPED_TRACE(name);
        const auto reference = referenceDecode(fixture(name + ".avifdec.png"));
        ASSERT_TRUE(reference);
        const ReferencePages read = asReference(decodePages(fixture(name)), 16);
        ASSERT_EQ(read.size(), 1u);
        ASSERT_EQ(read[0].rgba.size(), reference->front().rgba.size());
        int largest = 0;
        for (std::size_t i = 0; i < read[0].rgba.size(); i += 2) {
            std::uint16_t a = 0, b = 0;
            std::memcpy(&a, &read[0].rgba[i], 2);
            std::memcpy(&b, &reference->front().rgba[i], 2);
            largest = std::max(largest, std::abs(int(a) - int(b)));
        }
        EXPECT_LE(largest, 1);  // of 65535
    }
}

// JPEG XL files as their references decode them: cjxl's lossy file as djxl does (its PNG
// beside it; djxl rounds its own way, a level apart at 8 bits at most), and libjxl's
// conformance case of 12-bit samples with opacity exactly as its reference decoding; and an
// animation's frames, with their timing.
TEST(ForeignFiles, JxlFilesAreReadAsTheirReferencesDecodeThem) {
    const ReferencePages lossy = asReference(decodePages(fixture("jxl-lossy-by-cjxl.jxl")), 8);
    const ReferencePages djxl =
        asReference(decodePages(fixture("jxl-lossy-by-cjxl.jxl.djxl.png")), 8);
    ASSERT_EQ(lossy.size(), 1u);
    ASSERT_EQ(lossy[0].rgba.size(), djxl[0].rgba.size());
    int largest = 0;
    for (std::size_t i = 0; i < lossy[0].rgba.size(); ++i)
        largest = std::max(largest, std::abs(int(lossy[0].rgba[i]) - int(djxl[0].rgba[i])));
    EXPECT_LE(largest, 1);
    const auto reference = referenceDecode(fixture("jxl-alpha-nonpremultiplied.jxl.ref.png"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(difference(asReference(decodePages(fixture("jxl-alpha-nonpremultiplied.jxl")), 16),
                         *reference),
              "");
    const Pages animation = decodePages(fixture("jxl-animation-spline.jxl"));
    EXPECT_GT(animation.formats.size(), 1u);
    for (const FrameTiming& timing : animation.timings) EXPECT_TRUE(timing.timed);
}

// Samples stored in planes, with unassociated opacity, are read as they are stored, at their
// depth, as ImageMagick reads them: colours under opacity 0 and 1 kept, 16 bits kept 16.
TEST(ForeignFiles, PlanarPagesAreReadExactlyAtTheirDepth) {
    for (const std::string name :
         {"planar-rgba-8-by-tiffcp.tif", "planar-rgba-16-lzw.tif", "planar-rgba-16-tiled.tif"}) {
        SCOPED_TRACE(name);
        const auto reference = referenceDecode(fixture(name + ".imagemagick.png"));
        ASSERT_TRUE(reference);
        const Pages pages = decodePages(fixture(name));
        EXPECT_EQ(difference(asReference(pages, reference->front().bits), *reference), "");
    }
}

// libtiff's RGBA interface gives colours multiplied by their opacity, as the file stores
// associated alpha; they are divided again here, round(c × 255 / a).
TEST(ForeignFiles, AssociatedAlphaIsDividedOut) {
    const auto reference = referenceDecode(fixture("associated-alpha.tif"));
    ASSERT_TRUE(reference);
    const Pages pages = decodePages(fixture("associated-alpha.tif"));
    const ReferencePages read = asReference(pages, 8);
    ASSERT_EQ(read.front().rgba.size(), reference->front().rgba.size());
    const auto& stored = reference->front().rgba;
    int partlyClear = 0;
    for (std::size_t i = 0; i < stored.size(); i += 4) {
        const int alpha = stored[i + 3];
        partlyClear += alpha > 0 && alpha < 255;
        EXPECT_EQ(read.front().rgba[i + 3], alpha);
        for (std::size_t s = 0; s < 3; ++s) {
            const long expected =
                alpha == 0 ? 0 : std::min(255L, std::lround(stored[i + s] * 255.0 / alpha));
            EXPECT_EQ(read.front().rgba[i + s], expected) << "pixel " << i / 4;
        }
    }
    EXPECT_GT(partlyClear, 0) << "the fixture has partly clear pixels";
}

// Palette pages are read as palette pages: their indices and their colour map as libtiff's
// own reading gives its colours (checked above).
TEST(ForeignFiles, PalettePagesKeepTheirIndices) {
    const Pages pages = decodePages(fixture("palette-pages-1-and-4-bit.tif"));
    ASSERT_EQ(pages.formats.size(), 2u);
    EXPECT_EQ(pages.formats[0].bitsPerPixel, 1);
    EXPECT_EQ(pages.formats[1].bitsPerPixel, 4);
    EXPECT_EQ(pages.formats[1].palette.size(), 16u);
    const Pages palette = decodePages(fixture("palette-256-colours.tif"));
    EXPECT_EQ(palette.formats[0].bitsPerPixel, 8);
}

// A page's orientation is a tag for viewers: the rows are read as stored, through libtiff's
// RGBA interface too (a 2-bit grey page), never turned or mirrored.
TEST(ForeignFiles, TheOrientationTagLeavesThePixelsAlone) {
    const Pages upright = decodePages(fixture("grey-2-bit-top-left.tif"));
    const Pages turned = decodePages(fixture("grey-2-bit-right-top.tif"));
    ASSERT_EQ(upright.rows.size(), 1u);
    EXPECT_EQ(turned.rows, upright.rows);
}

// A CMYK JPEG (Adobe's, its inks inverted) and grey JPEG and PNG files (one with opacity),
// each with a profile of its own colour space, come to sRGB through that profile as Little CMS
// brings them there (Pillow's ImageCms, perceptual, into its sRGB).
TEST(ForeignFiles, GreyAndCmykComeThroughTheirProfiles) {
    for (const std::string name : {"cmyk-ps-profile.jpg", "grey-ps-profile.jpg",
                                   "grey-png-ps-profile.png", "grey-alpha-png-ps-profile.png"}) {
        SCOPED_TRACE(name);
        const std::string stem = name.substr(0, name.rfind('.'));
        const auto reference = referenceDecode(fixture(stem + ".pillow-srgb.png"));
        ASSERT_TRUE(reference);
        EXPECT_EQ(difference(asReference(decodePages(fixture(name)), 8), *reference), "");
    }
}

// Each 16-bit level becomes round(v × 255 / 65535) where 8-bit rows are asked for.
TEST(ForeignFiles, EverySixteenBitLevelIsRoundedToTheNearestByte) {
    const Pages pages = decodePages(fixture("every-16-bit-level.png"));
    const PictureFormat& wide = pages.formats.front();
    ASSERT_EQ(wide.bitsPerPixel, 48);
    PictureFormat bytes = wide;
    bytes.bitsPerPixel = 24;
    std::vector<std::uint8_t> rows(bytes.pixelBytes());
    changeLayout(wide, pages.rows.front().data(), bytes, rows.data(), std::size_t(wide.height));
    for (int v = 0; v < 65536; ++v) {
        const std::uint8_t* pixel =
            rows.data() + std::size_t(v / 256) * bytes.bytesPerRow() + 3 * std::size_t(v % 256);
        ASSERT_EQ(pixel[0], std::lround(v * 255.0 / 65535)) << v;
        ASSERT_EQ(pixel[1], pixel[0]);
        ASSERT_EQ(pixel[2], pixel[0]);
    }
}

TEST(ForeignFiles, ResolutionAndTimingAreReadAsWritten) {
    // ImageMagick's JFIF densities, in dots an inch and a centimetre, x apart from y.
    const struct {
        const char* file;
        Resolution perMetre;
    } densities[] = {
        {"jfif-72x144-per-inch.jpg", {2835, 5669}},
        {"jfif-28x56-per-cm.jpg", {2800, 5600}},
    };
    for (const auto& d : densities)
        EXPECT_EQ(decodePages(fixture(d.file)).formats.front().resolution, d.perMetre) << d.file;
    // img2webp -loop 3 -d 80 … -d 120 … -d 200 …
    const Pages animation = decodePages(fixture("animation-loop-3.webp"));
    ASSERT_EQ(animation.timings.size(), 3u);
    const int durations[] = {80, 120, 200};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(animation.timings[std::size_t(i)].durationMs, durations[i]);
        EXPECT_EQ(animation.timings[std::size_t(i)].loopCount, 3);
    }
}

// A source read to its end still answers what it is, as a file held whole asks it then: its
// colour sampling as before its first row (and the held rows the same), its metadata, timing
// and format; under AddressSanitizer, none of it from what its library freed at the end.
TEST(ForeignFiles, ASourceReadToItsEndStillAnswersWhatItIs) {
    using Sampling = std::optional<ChromaSampling>;
    const struct {
        const char* file;
        Sampling sampling;
    } cases[] = {
        {"sampled-422-q90.jpg", ChromaSampling::Half422},
        {"sampled-444-q90.jpg", ChromaSampling::Full444},
        {"thumbnail-by-exiftool.jpg", ChromaSampling::Quarter420},
        {"grey-ps-profile.jpg", std::nullopt},
        {"texts-by-pillow.png", std::nullopt},
        {"pages-of-two-sizes.tif", std::nullopt},
        {"animation-loop-3.webp", std::nullopt},
        {"gif-animation-local-tables.gif", std::nullopt},
        {"heic-by-heif-enc.heic", std::nullopt},
        {"avif-plum-blossom-small.profile0.8bpc.yuv420.alpha-full.avif", std::nullopt},
        {"jxl-animation-spline.jxl", std::nullopt},
        {"pnm-two-pictures.ppm", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> bytes = fixture(c.file);
        testing::MemoryInput memory(bytes), again(bytes);
        const std::unique_ptr<RowSource> source = openRowSource(memory.input()).rows;
        EXPECT_EQ(source->chromaSampling(), c.sampling);
        const bool animation = source->isAnimation();
        std::vector<std::uint8_t> rows;
        do {
            rows.resize(source->format().pixelBytes());
            source->readRows(rows.data(), std::size_t(source->format().height));
        } while (source->nextPicture());
        EXPECT_EQ(source->chromaSampling(), c.sampling);
        EXPECT_EQ(source->isAnimation(), animation);
        const Metadata metadata = source->metadata();
        EXPECT_GT(source->format().pixelBytes(), 0u);
        EXPECT_GE(source->timing().durationMs, 0);

        const std::unique_ptr<HeldRows> held =
            HeldRows::readAll(*openRowSource(again.input()).rows);
        EXPECT_EQ(held->chromaSampling(), c.sampling);
        EXPECT_EQ(held->metadata().exif, metadata.exif);
        EXPECT_EQ(held->isAnimation(), animation);
    }
}

// A file whose fault is in what describes its pixels is refused with the problem it has.
TEST(ForeignFiles, FaultsThatTouchThePixelsAreRefused) {
    const struct {
        const char* file;
        const char* what;
        Problem problem;
    } cases[] = {
        {"ancillary-checksum.png", "a gAMA chunk whose checksum fails", Problem::InvalidPicture},
        {"xhdn0g08.png", "an IHDR whose checksum fails", Problem::InvalidPicture},
        {"xcsn0g01.png", "an IDAT whose checksum fails", Problem::InvalidPicture},
        {"cap-16384x16385.png", "one row more than 2^28 pixels", Problem::TooLarge},
        {"rgb-with-one-sample.tif", "RGB of one sample", Problem::InvalidPicture},
        {"rgb-with-two-samples.tif", "RGB of two 16-bit samples", Problem::InvalidPicture},
        {"rgb-12-bit.tif", "12-bit RGB", Problem::UnreadableSamples},
        {"progressive-501-scans.jpg", "a progressive JPEG of 501 scans", Problem::InvalidPicture},
    };
    for (const auto& c : cases) {
        try {
            decodePages(fixture(c.file));
            ADD_FAILURE() << c.file << " (" << c.what << ") was read";
        } catch (const Error& e) {
            EXPECT_EQ(e.problem(), c.problem) << c.file << ": " << e.what();
        }
    }
    // The cap itself is a picture: its header is read (its rows are not there).
    const std::vector<std::uint8_t> cap = fixture("cap-16384x16384.png");
    testing::MemoryInput memory(cap);
    const OpenedSource opened = openRowSource(memory.input());
    EXPECT_EQ(opened.rows->format().width, 16384);
    EXPECT_EQ(opened.rows->format().height, 16384);
}

}  // namespace
}  // namespace velmiro
