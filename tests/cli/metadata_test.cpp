// SPDX-License-Identifier: MIT
// What a photo carries beside its pixels: kept where the output holds it, and where it can't,
// left out with a word, never in silence.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "convert/red_cyan.h"
#include "support/program_test.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using testing::bytesOf;

class Metadata : public testing::ProgramTest {};

TEST_F(Metadata, WhatTheOutputCantHoldIsNamedOnce) {
    const std::string photo = fixture("exif-and-xmp-by-exiftool.jpg");  // 118 + 2842 bytes
    const std::string large = fixture("exif-70k-by-pillow.png");        // 70028 bytes of EXIF
    const struct {
        std::string input;
        std::string output;
        std::string said;  // after "velmiro-convert: 'OUTPUT': written without its "
    } cases[] = {
        {photo, "out.bmp",
         "EXIF (118 bytes), which a bmp file can't hold\n|XMP (2842 bytes), which a bmp file "
         "can't hold\n"},
        {photo, "out.tiff", ""},
        {fixture("thumbnail-by-exiftool.jpg"), "out.tiff",
         "EXIF thumbnail (812 bytes), which a tiff file can't hold\n"},
        {photo, "out.png", ""},
        {photo, "out.webp", ""},
        {photo, "out.jpg", ""},
        {large, "out.jpg", "EXIF (70028 bytes), which a jpeg file can't hold\n"},
        {large, "out.png", ""},
        {fixture("texts-by-pillow.png"), "out.jpg",
         "PNG text chunks (551 bytes), which a jpeg file can't hold\n|PNG modification time (7 "
         "bytes), which a jpeg file can't hold\n"},
        {fixture("comment-and-iptc-by-exiftool.jpg"), "out.png",
         "JPEG comments (19 bytes), which a png file can't hold\n|IPTC and Photoshop records "
         "(52 bytes), which a png file can't hold\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " into " + c.output);
        std::string expected;
        for (std::size_t from = 0; from < c.said.size();) {
            const std::size_t bar = std::min(c.said.find('|', from), c.said.size());
            expected += "velmiro-convert: '" + path(c.output) + "': written without its " +
                        c.said.substr(from, bar - from);
            from = bar + 1;
        }
        EXPECT_EQ(program(quoted(c.input) + " " + quoted(path(c.output))), 0);
        EXPECT_EQ(said, expected);
        EXPECT_EQ(program("--quiet " + quoted(c.input) + " " + quoted(path(c.output))), 0);
        EXPECT_EQ(said, "");
    }
}

// The camera's tags and the EXIF and GPS directories as exiftool reads them: one line a tag,
// with its directory, in numbers.
std::set<std::string> photoTagsOf(const std::string& path) {
    static const std::set<std::string> kept = {"ImageDescription", "Make",     "Model",
                                               "Orientation",      "Software", "ModifyDate",
                                               "Artist",           "Copyright"};
    std::set<std::string> tags;
    FILE* exiftool = ::popen(("exiftool -a -G1 -s -n -EXIF:all '" + path + "' 2>&1").c_str(), "r");
    char line[4096];
    while (exiftool && std::fgets(line, sizeof line, exiftool)) {
        std::istringstream words(line);
        std::string directory, name;
        words >> directory >> name;
        if (directory == "[ExifIFD]" || directory == "[GPS]" ||
            (directory == "[IFD0]" && kept.contains(name)))
            tags.insert(line);
    }
    if (exiftool) ::pclose(exiftool);
    return tags;
}

// EXIF's camera tags are a TIFF's own, and its EXIF and GPS directories are the TIFF's: each
// way between TIFF and the formats that hold an EXIF block, both byte orders, nothing lost.
// An Ultra HDR JPEG (made by hand: ImageMagick's 16 × 16 JPEG given XMP of hdrgm's namespace
// and Google's container, an MPF segment of two pictures, and an 8 × 8 gain map after it) is
// read as its SDR picture, djpeg's, and every output says the gain map is not kept.
TEST_F(Metadata, AnUltraHdrJpegIsItsSdrPictureAndSaysItsGainMapIsNotKept) {
    const std::string input = fixture("ultra-hdr-by-hand.jpg");
    for (const std::string output : {"out.png", "out.jpg"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(program("-n 0 " + quoted(input) + " " + quoted(path(output))), 0);
        EXPECT_EQ(said, "velmiro-convert: '" + path(output) +
                            "': written from the SDR picture; its HDR gain map is not kept\n");
    }
    const auto read = testing::referenceDecode(bytesOf(path("out.png")));
    const auto sdr = testing::referenceDecode(bytesOf(input));
    ASSERT_TRUE(read && sdr);
    EXPECT_EQ(read->front().rgba, sdr->front().rgba);
    EXPECT_EQ(program("--quiet -n 0 " + quoted(input) + " " + quoted(path("out.png"))), 0);
    EXPECT_EQ(said, "");
}

// The XMP groups and tags exiftool reads, one "[group] name" a line.
std::set<std::string> xmpTagsOf(const std::string& path) {
    std::set<std::string> tags;
    FILE* exiftool = ::popen(("exiftool -a -G1 -s -xmp:all '" + path + "' 2>&1").c_str(), "r");
    char line[4096];
    while (exiftool && std::fgets(line, sizeof line, exiftool)) {
        std::istringstream words(line);
        std::string group, name;
        words >> group >> name;
        tags.insert(group + " " + name);
    }
    if (exiftool) ::pclose(exiftool);
    return tags;
}

// The gain map not kept is not claimed either: the outputs' XMP holds no hdrgm property and no
// container directory naming it, keeps the creator and creator tool beside them, and is not
// written at all where nothing else was in it.
TEST_F(Metadata, AnUltraHdrJpegsXmpLosesItsGainMapAlone) {
    const std::set<std::string> kept = {"[XMP-x] XMPToolkit", "[XMP-xmp] CreatorTool",
                                        "[XMP-dc] Creator"};
    for (const std::string output : {"out.jpg", "out.png", "out.tiff", "out.webp"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(program("--quiet -n 0 " + quoted(fixture("ultra-hdr-with-creator-by-hand.jpg")) +
                          " " + quoted(path(output))),
                  0);
        EXPECT_EQ(xmpTagsOf(path(output)), kept);
        EXPECT_EQ(program("--quiet -n 0 " + quoted(fixture("ultra-hdr-by-hand.jpg")) + " " +
                          quoted(path(output))),
                  0);
        EXPECT_EQ(xmpTagsOf(path(output)), std::set<std::string>{});
    }
}

TEST_F(Metadata, CameraTagsGoBothWaysBetweenTiffAndExif) {
    const std::string little = fixture("camera-tags-by-exiftool.tif");
    const std::string big = fixture("camera-tags-big-endian-by-exiftool.tif");
    const std::string jpeg = fixture("camera-tags-by-exiftool.jpg");
    const struct {
        std::string input, output;
    } cases[] = {
        {jpeg, "out.tif"},   {jpeg, "out.png"},   {jpeg, "out.webp"},
        {little, "out.jpg"}, {little, "out.png"}, {little, "out.webp"},
        {little, "out.tif"}, {big, "out.jpg"},    {big, "out.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " into " + c.output);
        const std::set<std::string> tags = photoTagsOf(c.input);
        ASSERT_GE(tags.size(), 20u);  // 8 camera tags, 10 EXIF, 7 GPS
        ASSERT_EQ(program(quoted(c.input) + " " + quoted(path(c.output))), 0) << said;
        EXPECT_EQ(said, "");
        EXPECT_EQ(photoTagsOf(path(c.output)), tags);
        // Read back a second time, from the output: it is a sound file of its format.
        ASSERT_EQ(program(quoted(path(c.output)) + " " + quoted(path("again.tif"))), 0) << said;
        EXPECT_EQ(photoTagsOf(path("again.tif")), tags);
    }
}

// Every output's own word of its orientation and its EXIF's agree, and say the input's: the
// orientation as jxlinfo reads JPEG XL's codestream, HEIF's turn (exiftool's Rotation,
// counter-clockwise) and TIFF's tag; the EXIF's as exiftool reads it.
TEST_F(Metadata, EveryOutputSaysTheInputsOrientationInItsOwnWayAndInItsExif) {
    for (const auto& [input, orientation] :
         {std::pair{fixture("camera-tags-by-exiftool.jpg"), 6},
          std::pair{fixture("orientation-8-by-exiftool.jpg"), 8}}) {
        for (const std::string output :
             {"out.jpg", "out.png", "out.webp", "out.tif", "out.heic", "out.avif", "out.jxl"}) {
            SCOPED_TRACE(input + " into " + output);
            ASSERT_EQ(program(quoted(input) + " " + quoted(path(output))), 0) << said;
            const std::string file = quoted(path(output));
            EXPECT_EQ(outputOf("exiftool -s3 -n -IFD0:Orientation " + file),
                      std::to_string(orientation) + "\n");
            std::string own = std::to_string(orientation);
            if (output == "out.jxl") {
                const std::string info = outputOf("jxlinfo " + file);
                const std::size_t at = info.find("Orientation: ");
                own = at == std::string::npos ? "1" : info.substr(at + 13, 1);
            } else if (output == "out.heic" || output == "out.avif") {
                const std::string turn = outputOf("exiftool -s3 -n -Rotation " + file);
                own = turn == "270\n" ? "6" : turn == "90\n" ? "8" : "1";
            }
            EXPECT_EQ(own, std::to_string(orientation));
        }
    }
}

// A directory pointer where none belongs (an EXIF pointer in the EXIF directory) is left out:
// carried, it would point at whatever the output holds there. exiftool finds nothing amiss,
// and the EXIF directory's tags are all there.
TEST_F(Metadata, APointerMisplacedInTheExifDirectoryIsLeftOut) {
    const std::string input = fixture("exif-pointer-in-exif-by-hand.tif");
    const std::set<std::string> expected = {
        "[ExifIFD]       ExposureTime                    : 0.004\n",
        "[ExifIFD]       DateTimeOriginal                : 2024:01:02 03:04:05\n"};
    for (const std::string output : {"out.tif", "out.jpg", "out.png", "out.webp", "out.jxl"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(program(quoted(input) + " " + quoted(path(output))), 0) << said;
        EXPECT_EQ(outputOf("exiftool -a -warning " + quoted(path(output))), "");
        std::set<std::string> tags = photoTagsOf(path(output));
        std::erase_if(tags, [](const std::string& line) { return line.starts_with("[IFD0]"); });
        EXPECT_EQ(tags, expected);
    }
}

// A HEIC carries the EXIF block, and says its orientation in HEIF's own way, which readers go
// by: read back, the picture is turned (16 × 11 becomes 11 × 16) and its EXIF says upright.
TEST_F(Metadata, HeifSaysTheOrientationItsOwnWay) {
    const std::string photo = fixture("camera-tags-by-exiftool.jpg");
    ASSERT_EQ(program(quoted(photo) + " " + quoted(path("out.heic"))), 0) << said;
    EXPECT_EQ(photoTagsOf(path("out.heic")), photoTagsOf(photo));
    ASSERT_EQ(program("-n 0 " + quoted(path("out.heic")) + " " + quoted(path("back.tif"))), 0)
        << said;
    std::set<std::string> upright = photoTagsOf(photo);
    std::erase_if(upright, [](const std::string& line) {
        return line.find("Orientation") != std::string::npos;
    });
    std::set<std::string> back = photoTagsOf(path("back.tif"));
    EXPECT_EQ(back.erase("[IFD0]          Orientation                     : 1\n"), 1u);
    EXPECT_EQ(back, upright);
    FILE* size = ::popen(("exiftool -s3 -ImageSize '" + path("back.tif") + "'").c_str(), "r");
    char line[64] = "";
    ASSERT_TRUE(size && std::fgets(line, sizeof line, size));
    ::pclose(size);
    EXPECT_STREQ(line, "11x16\n");
}

// The EXIF thumbnail's JPEG file, as exiftool finds it.
std::vector<std::uint8_t> thumbnailOf(const std::string& file, const std::string& into) {
    if (std::system(("exiftool -b -ThumbnailImage '" + file + "' > '" + into + "'").c_str()) != 0)
        return {};
    return bytesOf(into);
}

// The thumbnail shows the converted picture: it is the original thumbnail converted by the
// same method and percentage (up to JPEG's loss), at its own size, in JPEG and PNG outputs.
TEST_F(Metadata, TheThumbnailShowsTheConvertedPicture) {
    const std::string photo = fixture("thumbnail-by-exiftool.jpg");
    const auto before = testing::referenceDecode(thumbnailOf(photo, path("before.jpg")));
    ASSERT_TRUE(before);
    ASSERT_EQ(before->front().width, 40);
    // The original thumbnail converted here, as blue, green, red.
    const testing::ReferencePicture& original = before->front();
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < original.rgba.size(); i += 4)
        expected.insert(expected.end(),
                        {original.rgba[i + 2], original.rgba[i + 1], original.rgba[i]});
    convertRows(expected.data(), expected.size(), expected.size() / 3, 1, 3, Method::Maximum, 70);
    for (const std::string output : {"out.jpg", "out.png"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(program("-m max -p 70 " + quoted(photo) + " " + quoted(path(output))), 0) << said;
        const auto after = testing::referenceDecode(thumbnailOf(path(output), path("after.jpg")));
        ASSERT_TRUE(after);
        const testing::ReferencePicture& thumbnail = after->front();
        ASSERT_EQ(thumbnail.width, original.width);
        ASSERT_EQ(thumbnail.height, original.height);
        long total = 0, unchanged = 0;
        int worst = 0;
        for (std::size_t p = 0; p < expected.size() / 3; ++p)
            for (int c = 0; c < 3; ++c) {
                const int got = thumbnail.rgba[4 * p + std::size_t(2 - c)];
                const int off = std::abs(got - expected[3 * p + std::size_t(c)]);
                total += off, worst = std::max(worst, off);
                unchanged += std::abs(got - original.rgba[4 * p + std::size_t(2 - c)]);
            }
        const double samples = double(expected.size());
        EXPECT_LT(total / samples, 3.0);
        EXPECT_LT(worst, 40);
        EXPECT_GT(unchanged / samples, 10.0);  // far from the thumbnail before
    }
}

// A thumbnail claiming a picture of 16000 × 16000 (a few hundred bytes of a progressive JPEG)
// is no thumbnail: it is left as it is, not decoded into a gigabyte, and the photo converts.
TEST_F(Metadata, AThumbnailClaimingAHugePictureIsLeftAlone) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitized or emulated program can't run under an address-space limit";
#endif
    const std::string photo = fixture("thumbnail-claiming-16000x16000.jpg");
    EXPECT_EQ(program(quoted(photo) + " " + quoted(path("out.jpg")), "ulimit -v 200000;"), 0)
        << said;
    EXPECT_EQ(thumbnailOf(path("out.jpg"), path("after.jpg")),
              thumbnailOf(photo, path("before.jpg")));
}

// The cap holds for each side: a thumbnail over it either way is left as it is. One under it
// is converted and keeps its sampling, as TurboJPEG reads it.
TEST_F(Metadata, TheThumbnailsCapHoldsForEachSideAndItsSamplingIsKept) {
    const struct {
        const char* photo;
        bool leftAlone;
        int sampling;
    } cases[] = {
        {"thumbnail-2000x8-by-exiftool.jpg", true, TJSAMP_420},
        {"thumbnail-8x2000-by-exiftool.jpg", true, TJSAMP_420},
        {"thumbnail-444-by-exiftool.jpg", false, TJSAMP_444},
        {"thumbnail-by-exiftool.jpg", false, TJSAMP_420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo);
        const std::string photo = fixture(c.photo);
        ASSERT_EQ(program(quoted(photo) + " " + quoted(path("out.jpg"))), 0) << said;
        const std::vector<std::uint8_t> before = thumbnailOf(photo, path("before.jpg"));
        const std::vector<std::uint8_t> after = thumbnailOf(path("out.jpg"), path("after.jpg"));
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after == before, c.leftAlone);
        tjhandle handle = tjInitDecompress();
        int width = 0, height = 0, sampling = -1, colourspace = 0;
        tjDecompressHeader3(handle, after.data(), after.size(), &width, &height, &sampling,
                            &colourspace);
        tjDestroy(handle);
        EXPECT_EQ(sampling, c.sampling);
    }
}

// A PNG's text chunks, as libpng reads them: keyword, text, compression, language, translated
// keyword; and its tIME.
using PngTexts = std::vector<std::tuple<std::string, std::string, int, std::string, std::string>>;
std::pair<PngTexts, std::string> pngTextsOf(const std::string& path) {
    PngTexts texts;
    std::string time;
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (file && png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_textp t = nullptr;
        const int count = png_get_text(png, info, &t, nullptr);
        for (int i = 0; i < count; ++i)
            texts.emplace_back(
                t[i].key,
                std::string(t[i].text, t[i].itxt_length ? t[i].itxt_length : t[i].text_length),
                t[i].compression, t[i].lang ? t[i].lang : "", t[i].lang_key ? t[i].lang_key : "");
        png_timep when = nullptr;
        if (png_get_tIME(png, info, &when))
            time = std::to_string(when->year) + "-" + std::to_string(when->month) + "-" +
                   std::to_string(when->day) + " " + std::to_string(when->hour) + ":" +
                   std::to_string(when->minute) + ":" + std::to_string(when->second);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
    return {texts, time};
}

// A JPEG's COM and APP13 segments, as they are stored.
std::vector<std::string> jpegSegments(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::string> segments;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const int marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker == 0xDA) break;  // the pixels begin
        if (marker == 0xFE || marker == 0xED)
            segments.emplace_back(jpeg.begin() + std::ptrdiff_t(at + 1),
                                  jpeg.begin() + std::ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    return segments;
}

// Texts, comments and records go across as they are into a file of their own format.
TEST_F(Metadata, TextsCommentsAndRecordsStayInTheirOwnFormat) {
    const std::string texts = fixture("texts-by-pillow.png");
    ASSERT_EQ(program(quoted(texts) + " " + quoted(path("out.png"))), 0) << said;
    const auto [read, time] = pngTextsOf(texts);
    ASSERT_EQ(read.size(), 3u);
    ASSERT_EQ(time, "2026-12-17 9:30:5");
    EXPECT_EQ(pngTextsOf(path("out.png")), std::pair(read, time));

    const std::string photo = fixture("comment-and-iptc-by-exiftool.jpg");
    ASSERT_EQ(program(quoted(photo) + " " + quoted(path("out.jpg"))), 0) << said;
    const std::vector<std::string> segments = jpegSegments(bytesOf(photo));
    ASSERT_EQ(segments.size(), 2u);  // the comment and the IPTC records
    EXPECT_EQ(jpegSegments(bytesOf(path("out.jpg"))), segments);
}

// An animation keeps its background colour and its loop count.
TEST_F(Metadata, AnAnimationKeepsItsBackground) {
    ASSERT_EQ(program(quoted(fixture("animation-background-by-webpmux.webp")) + " " +
                      quoted(path("out.webp"))),
              0)
        << said;
    const std::vector<std::uint8_t> out = bytesOf(path("out.webp"));
    const WebPData data{out.data(), out.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    ASSERT_NE(demuxer, nullptr);
    EXPECT_EQ(WebPDemuxGetI(demuxer, WEBP_FF_BACKGROUND_COLOR), 0xFF0AC81Eu);  // as webpmux set
    EXPECT_EQ(WebPDemuxGetI(demuxer, WEBP_FF_LOOP_COUNT), 2u);
    WebPDemuxDelete(demuxer);
}

}  // namespace
}  // namespace velmiro
