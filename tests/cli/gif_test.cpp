// SPDX-License-Identifier: MIT
// GIF files converted as palette pictures are: the indices kept and the colour tables
// converted, as giflib reads them back; animations keep their timing; true colour is refused.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/red_cyan.h"
#include "support/program_test.h"

namespace velmiro {
namespace {

using testing::bytesOf;

// A GIF file as giflib reads it whole: each picture's indices, colour table, delay,
// transparent entry, disposal and place, and the Netscape loop count (-1 for none).
struct GifPictures {
    std::vector<std::vector<std::uint8_t>> indices;
    std::vector<std::vector<ColourValue>> tables;
    std::vector<int> delays, transparent, disposals;
    std::vector<std::array<int, 4>> places;  // left, top, width, height
    int loops = -1;
};

GifPictures readByGiflib(const std::string& path) {
    GifPictures read;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << path << ": " << GifErrorString(gif ? gif->Error : error);
        if (gif) DGifCloseFile(gif, &error);
        return read;
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const ColorMapObject* map =
            image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        read.indices.emplace_back(
            image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
        std::vector<ColourValue> table;
        for (int c = 0; c < map->ColorCount; ++c)
            table.push_back(
                colourValue(map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue));
        read.tables.push_back(table);
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &control);
        read.delays.push_back(control.DelayTime);
        read.transparent.push_back(control.TransparentColor);
        read.disposals.push_back(control.DisposalMode);
        read.places.push_back({image.ImageDesc.Left, image.ImageDesc.Top, image.ImageDesc.Width,
                               image.ImageDesc.Height});
        for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e)
            if (image.ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE &&
                image.ExtensionBlocks[e].ByteCount == 11 &&
                std::string(reinterpret_cast<char*>(image.ExtensionBlocks[e].Bytes), 11) ==
                    "NETSCAPE2.0") {
                const GifByteType* b = image.ExtensionBlocks[e + 1].Bytes;
                read.loops = b[1] | b[2] << 8;
            }
    }
    DGifCloseFile(gif, &error);
    return read;
}

class Gif : public testing::ProgramTest {};

// A still picture, an animation of a table each and gifsicle's -O3 animation (pictures
// smaller than the screen at offsets, transparent, disposed of to the background and to the
// previous screen): every index as it was, every table converted by the method (only the
// entries the file's tables hold), timing, transparency, places and disposal kept.
TEST_F(Gif, IndicesStayAndTablesAreConverted) {
    for (const std::string name :
         {"gif-still-64-colours.gif", "gif-still-transparent.gif", "gif-animation-local-tables.gif",
          "gif-optimised-by-gifsicle.gif"}) {
        SCOPED_TRACE(name);
        const GifPictures before = readByGiflib(fixture(name));
        ASSERT_FALSE(before.indices.empty());
        ASSERT_EQ(program("-m 1 -p 30 " + quoted(fixture(name)) + " " + quoted(path("out.gif"))), 0)
            << said;
        const GifPictures after = readByGiflib(path("out.gif"));
        EXPECT_EQ(after.indices, before.indices);
        EXPECT_EQ(after.delays, before.delays);
        EXPECT_EQ(after.transparent, before.transparent);
        EXPECT_EQ(after.disposals, before.disposals);
        EXPECT_EQ(after.places, before.places);
        EXPECT_EQ(after.loops, before.loops);
        ASSERT_EQ(after.tables.size(), before.tables.size());
        for (std::size_t i = 0; i < before.tables.size(); ++i) {
            std::vector<ColourValue> converted = before.tables[i];
            convertColourTable(converted, Method::Maximum, 30);
            EXPECT_EQ(after.tables[i], converted) << "picture " << i;
        }
    }
}

// An animation into WebP keeps each picture's time and how often it is shown: Netscape's
// extension counts the showings after the first.
TEST_F(Gif, AnAnimationKeepsItsTimingInWebp) {
    ASSERT_EQ(readByGiflib(fixture("gif-animation-local-tables.gif")).loops, 2);
    ASSERT_EQ(
        program(quoted(fixture("gif-animation-local-tables.gif")) + " " + quoted(path("out.webp"))),
        0)
        << said;
    const std::vector<std::uint8_t> out = bytesOf(path("out.webp"));
    const WebPData data{out.data(), out.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    ASSERT_NE(demuxer, nullptr);
    EXPECT_EQ(WebPDemuxGetI(demuxer, WEBP_FF_LOOP_COUNT), 3u);
    EXPECT_EQ(WebPDemuxGetI(demuxer, WEBP_FF_FRAME_COUNT), 3u);
    WebPIterator frame;
    ASSERT_TRUE(WebPDemuxGetFrame(demuxer, 1, &frame));
    do {
        EXPECT_EQ(frame.duration, 200);
    } while (WebPDemuxNextFrame(&frame));
    WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demuxer);
}

// A true-colour picture is refused, with the reason, and nothing is written.
TEST_F(Gif, TrueColourIsRefused) {
    const std::string out = path("out.gif");
    EXPECT_EQ(program(quoted(fixture("basn2c08.png")) + " " + quoted(out)), 1);
    EXPECT_EQ(said, "velmiro-convert: cannot write '" + out +
                        "': a GIF file holds a palette of at most 256 colours, one of them "
                        "transparent, and the picture has other colours; write PNG or WebP\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace velmiro
