// SPDX-License-Identifier: MIT
#include <gif_lib.h>

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "formats/gif/gif_palette_file.h"
#include "formats/gif/gif_rows.h"
#include "formats/raster/row_layouts.h"

namespace velmiro {
namespace {

// giflib's output, into the sink; none once the file is abandoned.
int writeToSink(GifFileType* gif, const GifByteType* from, int size) {
    // UserData is null only once the destructor abandons the file. Returning `size` still tells
    // giflib every byte was written, so its close succeeds quietly.
    if (gif->UserData) static_cast<ByteSink*>(gif->UserData)->write({from, std::size_t(size)});
    return size;
}

struct MapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapFree>;

// A palette as a GIF colour table, of a power of two entries.
ColourMap colourMapOf(const std::vector<ColourValue>& palette) {
    // Tables run from 2 to 256 entries: a palette of 5 gets 8, and an empty one gets 2. Entries
    // past the palette are filled with colour value 0.
    int size = 2;
    while (size < int(palette.size())) size *= 2;
    ColourMap map(GifMakeMapObject(size, nullptr));
    if (!map) throw std::bad_alloc();
    for (int i = 0; i < size; ++i) {
        const ColourValue c = i < int(palette.size()) ? palette[std::size_t(i)] : 0;
        map->Colors[i] = {GifByteType(redOf(c)), GifByteType(greenOf(c)), GifByteType(blueOf(c))};
    }
    return map;
}

// The first begin opens the encoder and writes the screen. Each begin writes one picture's control
// extension and descriptor, writeRows feeds its lines, and finish closes the file. copyWithColours
// works only before any begin.
class GifSink : public RowSink {
  public:
    explicit GifSink(ByteSink& out) : out_(out) {}
    // finish nulls gif_, so only an unfinished encoder is closed here, and clearing UserData
    // discards its trailer.
    ~GifSink() override {
        if (gif_) {  // abandoned: its memory freed, nothing more written
            gif_->UserData = nullptr;
            int error = 0;
            EGifCloseFile(gif_, &error);
        }
    }

    // A palette of 256 colours at most, one of them transparent at most; nothing else.
    PictureFormat accepted(const PictureFormat& format) const override {
        if (!format.isIndexed() || format.palette.size() > 256)
            throw Error(Problem::GifNeedsAPalette);
        int transparent = 0;
        for (std::uint8_t a : format.paletteAlpha) {
            if (a != 0 && a != 255) throw Error(Problem::GifNeedsAPalette);
            // Every alpha is already 0 or 255, so this counts the fully transparent entries.
            transparent += a == 0;
        }
        if (transparent > 1) throw Error(Problem::GifNeedsAPalette);
        return format;
    }
    bool holdsManyPictures() const override { return true; }
    Metadata leftOut(const Metadata& metadata) const override { return metadata; }

    void begin(const PictureFormat& format, const Metadata&, const FrameTiming& timing) override {
        format_ = format;
        // The screen description and loop extension are written only for the first picture.
        if (!gif_) start(format, timing);
        const ColourMap map = colourMapOf(format.palette);
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        for (std::size_t i = 0; i < format.paletteAlpha.size(); ++i)
            if (format.paletteAlpha[i] == 0) control.TransparentColor = int(i);
        // Each picture is a whole canvas: one with transparency clears its place after it,
        // so that the next shows nothing of it.
        if (control.TransparentColor != NO_TRANSPARENT_COLOR)
            control.DisposalMode = DISPOSE_BACKGROUND;
        // Delays are in hundredths of a second: 125 ms becomes 12, truncated, and is clamped to
        // the 16-bit field.
        if (timing.timed) control.DelayTime = std::clamp(timing.durationMs / 10, 0, 65535);
        // The control extension is written only when it carries a delay or a transparent index.
        if (timing.timed || control.TransparentColor != NO_TRANSPARENT_COLOR) {
            GifByteType block[4];
            EGifGCBToExtension(&control, block);
            if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, block) != GIF_OK) fail();
        }
        // The first picture's table is the file's; another's goes with it where it differs.
        const bool own = pictures_++ > 0 && format.palette != firstPalette_;
        // Each picture is placed at the canvas origin at full size, not interlaced.
        if (EGifPutImageDesc(gif_, 0, 0, format.width, format.height, false,
                             own ? map.get() : nullptr) != GIF_OK)
            fail();
        line_.resize(std::size_t(format.width));
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        const int bits = format_.bitsPerPixel;
        for (std::size_t r = 0; r < count; ++r) {
            const std::uint8_t* row = first + r * stride;
            for (std::size_t x = 0; x < line_.size(); ++x) {
                // Indices are packed from the high bit down. At 4 bits, x = 3 starts at bit 12:
                // byte 1, shifted by 8 − 4 − 4 = 0, so it is that byte's low nibble.
                const std::size_t bit = x * std::size_t(bits);
                line_[x] = GifPixelType((row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
            }
            if (EGifPutLine(gif_, line_.data(), int(line_.size())) != GIF_OK) fail();
        }
    }

    // GIF holds no metadata: a copy, as an encoding, carries none.
    bool copyWithColours(PaletteFile& file, const ColourTableChange& change,
                         const Metadata&) override {
        // False when the source is not the GIF reader's file or an encoding has begun, leaving the
        // caller to encode instead.
        const auto* gif = dynamic_cast<const GifPaletteFile*>(&file);
        if (!gif || gif_) return false;
        copyGifWithColours(gif->bytes(), change, out_);
        return true;
    }

    void finish() override {
        int error = 0;
        // gif_ is cleared before closing, so the destructor cannot close it a second time even
        // when this throws.
        GifFileType* gif = std::exchange(gif_, nullptr);
        if (EGifCloseFile(gif, &error) != GIF_OK) throw Error(Problem::EncoderFailed);
    }

  private:
    void start(const PictureFormat& format, const FrameTiming& timing) {
        int error = 0;
        gif_ = EGifOpen(&out_, writeToSink, &error);
        if (!gif_) throw std::bad_alloc();
        // Asks giflib for the GIF89 version, which the extensions written here need.
        EGifSetGifVersion(gif_, true);
        firstPalette_ = format.palette;
        // The canvas comes from the timing where given, else from the first picture.
        const int width = timing.canvasWidth ? timing.canvasWidth : format.width;
        const int height = timing.canvasHeight ? timing.canvasHeight : format.height;
        // A screen's width and height are 16-bit fields.
        if (width > 65535 || height > 65535)
            throw Error(Problem::TooLargeForFormat, {}, 0, {width, height, 65535, 65535});
        const ColourMap map = colourMapOf(format.palette);
        if (EGifPutScreenDesc(gif_, width, height, 8, 0, map.get()) != GIF_OK) fail();
        // An animation shown more than once: how often again after the first time (0 for
        // ever), in Netscape's extension.
        if (!timing.timed || timing.loopCount == 1) return;
        // A loop count of 3 gives 2 repeats, and 0 stays 0, meaning for ever.
        const int again = timing.loopCount == 0 ? 0 : std::min(timing.loopCount - 1, 65535);
        // Sub-block id 1, then the repeat count low byte first.
        const GifByteType loops[3] = {1, GifByteType(again & 0xFF), GifByteType(again >> 8)};
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
            EGifPutExtensionBlock(gif_, 3, loops) != GIF_OK ||
            EGifPutExtensionTrailer(gif_) != GIF_OK)
            fail();
    }

    [[noreturn]] static void fail() { throw Error(Problem::EncoderFailed); }

    ByteSink& out_;
    // Null both before the first begin and after finish.
    GifFileType* gif_ = nullptr;
    PictureFormat format_;
    std::vector<ColourValue> firstPalette_;
    std::vector<GifPixelType> line_;
    int pictures_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> makeGifSink(ByteSink& out) {
    return std::make_unique<GifSink>(out);
}

}  // namespace velmiro
