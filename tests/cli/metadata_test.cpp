// SPDX-License-Identifier: MIT
// What a photo carries beside its pixels: kept where the output holds it, and where it can't,
// left out with a word, never in silence.
#include <gtest/gtest.h>
#include <png.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "support/program_test.h"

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
        {photo, "out.tiff", "EXIF (118 bytes), which a tiff file can't hold\n"},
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
