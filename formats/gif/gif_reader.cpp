// SPDX-License-Identifier: MIT
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/budget.h"
#include "base/error.h"
#include "base/large_buffer.h"
#include "formats/gif/gif_palette_file.h"
#include "formats/gif/gif_rows.h"
#include "formats/raster/byte_source.h"

namespace velmiro {
namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
// A screen of up to this many pixels in all its pictures is always the canvas.
constexpr std::int64_t kSmallCanvas = std::int64_t{1} << 24;

struct Memory {
    const ByteBuffer* bytes = nullptr;
    std::size_t at = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* to, int size) {
    auto* memory = static_cast<Memory*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(std::size_t(size), memory->bytes->size() - memory->at);
    std::memcpy(to, memory->bytes->data() + memory->at, n);
    memory->at += n;
    return int(n);
}

struct Closer {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using Gif = std::unique_ptr<GifFileType, Closer>;

// One picture of the file, as its records describe it.
struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<ColourValue> colours;  // its own colour table, else the file's
    bool ownColours = false;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
};

// Part of the screen, from its left and top to (not including) its right and bottom.
struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    std::int64_t pixels() const {
        return empty() ? 0 : std::int64_t{right - left} * (bottom - top);
    }
    Area within(const Area& other) const {
        return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                std::min(bottom, other.bottom)};
    }
    Area joined(const Area& other) const {
        if (empty()) return other;
        if (other.empty()) return *this;
        return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
                std::max(bottom, other.bottom)};
    }
    friend bool operator==(const Area&, const Area&) = default;
};

Area areaOf(const Frame& frame) {
    return {frame.left, frame.top, frame.left + frame.width, frame.top + frame.height};
}

// A file opened over its bytes, read record by record.
class Records {
  public:
    explicit Records(const ByteBuffer& bytes) {
        memory_.bytes = &bytes;
        int error = 0;
        gif_.reset(DGifOpen(&memory_, readFromMemory, &error));
        if (!gif_)
            throw Error(error == D_GIF_ERR_READ_FAILED ? Problem::ReadError
                                                       : Problem::InvalidPicture);
    }
    GifFileType* get() const { return gif_.get(); }
    [[noreturn]] void fail() const {
        throw Error(gif_->Error == D_GIF_ERR_READ_FAILED || memory_.at >= memory_.bytes->size()
                        ? Problem::ReadError
                        : Problem::InvalidPicture);
    }

    // The next picture's description, after the extensions before it (its control block, and
    // a loop count); false at the end of the file.
    bool nextFrame(Frame& frame, int& loopCount) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_.get(), &type) != GIF_OK) fail();
            if (type == TERMINATE_RECORD_TYPE) return false;
            if (type == EXTENSION_RECORD_TYPE) {
                readExtension(control, loopCount);
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif_.get()) != GIF_OK) fail();
            const GifImageDesc& d = gif_->Image;
            frame = {};
            frame.left = d.Left, frame.top = d.Top, frame.width = d.Width, frame.height = d.Height;
            frame.interlaced = d.Interlace;
            frame.control = control;
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
            frame.ownColours = d.ColorMap != nullptr;
            if (!map) fail();
            for (int i = 0; i < map->ColorCount; ++i)
                frame.colours.push_back(
                    colourValue(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
            if (frame.width <= 0 || frame.height <= 0) fail();
            // Its indices are held whole while it is drawn.
            PixelBudget().spend(frame.width, frame.height);
            return true;
        }
    }

    // The picture's indices, rows in order (an interlaced picture's passes put in place).
    ByteBuffer readIndices(const Frame& frame) {
        ByteBuffer indices(std::size_t(frame.width) * std::size_t(frame.height));
        auto line = [&](int y) {
            if (DGifGetLine(gif_.get(), indices.data() + std::size_t(y) * std::size_t(frame.width),
                            frame.width) != GIF_OK)
                fail();
        };
        if (frame.interlaced) {
            constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) line(y);
        } else {
            for (int y = 0; y < frame.height; ++y) line(y);
        }
        return indices;
    }

    // Passes over a picture's compressed data: its sub-blocks, after the first code size giflib
    // has read, are walked in memory here without copying them. Each one's size is where the
    // one before ends, so what is ahead is asked for early, as if every block were full.
    void skipIndices() {
        const ByteBuffer& bytes = *memory_.bytes;
        std::size_t at = memory_.at;
        for (;;) {
            if (at >= bytes.size()) throw Error(Problem::ReadError);
            const std::size_t size = bytes[at];
            at += 1 + size;
            if (size == 0) break;
            __builtin_prefetch(bytes.data() + std::min(at + 16 * 256, bytes.size() - 1));
        }
        memory_.at = at;
    }

  private:
    void readExtension(GraphicsControlBlock& control, int& loopCount) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_.get(), &code, &block) != GIF_OK) fail();
        bool netscape = false;
        for (bool first = true; block; first = false) {
            if (code == GRAPHICS_EXT_FUNC_CODE && first &&
                DGifExtensionToGCB(block[0], block + 1, &control) != GIF_OK)
                fail();
            if (code == APPLICATION_EXT_FUNC_CODE && first && block[0] == 11 &&
                (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                 std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0))
                netscape = true;
            else if (netscape && block[0] >= 3 && block[1] == 1)
                // How often the animation is shown again after the first time; 0 for ever.
                loopCount = block[2] | block[3] << 8;
            if (DGifGetExtensionNext(gif_.get(), &block) != GIF_OK) fail();
        }
    }

    Memory memory_;
    Gif gif_;
};

class GifSource : public RowSource {
  public:
    GifSource(InputFile& input, ByteBuffer prefix) : file_(bytes_) {
        ByteSource bytes(input, std::move(prefix));
        if (!bytes.readRest(bytes_, kMaxFileBytes)) throw Error(Problem::InvalidPicture);
        survey();
        records_.emplace(bytes_);
    }

    const PictureFormat& format() const override {
        drawFirst();
        return format_;
    }
    int pictureCount() const override { return frames_; }
    bool isAnimation() const override { return frames_ > 1; }
    FrameTiming timing() const override {
        drawFirst();
        return timing_;
    }
    // Every picture of a GIF file has a colour table, its own or the file's.
    PaletteFile* paletteFile() override { return &file_; }

    bool nextPicture() override {
        drawFirst();
        return drawNext();
    }

    void readRows(std::uint8_t* first, std::size_t count) override {
        drawFirst();
        const std::size_t stride = format_.bytesPerRow();
        const auto width = std::size_t(format_.width);
        for (std::size_t r = 0; r < count; ++r, ++row_) {
            std::uint8_t* out = first + r * stride;
            if (ownPalette_) {
                std::memcpy(out, frameIndices_.data() + row_ * width, width);
                std::memset(out + width, 0, stride - width);
            } else if (palette_) {
                const std::uint8_t* in = indices_.data() + row_ * width;
                for (std::size_t x = 0; x < width; ++x) out[x] = in[x] ^ transparent_;
                std::memset(out + width, 0, stride - width);
            } else {
                std::memcpy(out, colours_.data() + row_ * width * 4, width * 4);
            }
        }
    }

  private:
    // The first picture is drawn when it is first asked for: a copy of the file with new
    // colour tables needs none of it.
    void drawFirst() const {
        if (drawn_) return;
        auto& self = const_cast<GifSource&>(*this);  // never made const
        self.drawn_ = true;
        if (!self.drawNext()) records_->fail();
    }

    // A first pass over the file: how many pictures, the canvas they are drawn on, and
    // whether their colours are all the one table's, a transparent entry being one and the
    // same.
    void survey() {
        Records records(bytes_);
        const GifFileType* gif = records.get();
        if (gif->SWidth <= 0 || gif->SHeight <= 0) throw Error(Problem::InvalidPicture);
        const Area screen{0, 0, gif->SWidth, gif->SHeight};
        Frame frame;
        int loops = -1;
        palette_ = gif->SColorMap != nullptr;
        std::optional<int> transparent;
        bool clears = false, restores = false;
        Area drawn, first;
        while (records.nextFrame(frame, loops)) {
            ++frames_;
            records.skipIndices();
            const int t = frame.control.TransparentColor;
            if (frame.ownColours || (t != NO_TRANSPARENT_COLOR && transparent && *transparent != t))
                palette_ = false;
            if (t != NO_TRANSPARENT_COLOR) transparent = t;
            clears = clears || frame.control.DisposalMode == DISPOSE_BACKGROUND;
            restores = restores || frame.control.DisposalMode == DISPOSE_PREVIOUS;
            if (frames_ == 1) first = areaOf(frame).within(screen);
            drawn = drawn.joined(areaOf(frame).within(screen));
        }
        if (frames_ == 0) records.fail();
        canvas_ = chooseCanvas(screen, drawn);
        // Parts of the canvas a picture doesn't draw are transparent.
        const bool needsTransparency = clears || first != canvas_;
        if (needsTransparency && !transparent) palette_ = false;
        transparent_ = std::uint8_t(transparent.value_or(0));
        hasTransparent_ = transparent.has_value();
        // Shown once, then as many times again as Netscape's extension says (0: for ever).
        timing_.loopCount = loops < 0 ? 1 : loops == 0 ? 0 : loops + 1;
        // Each picture is the whole canvas; the canvas is held in colours and indices, and
        // once more where a picture is to be taken away again.
        PixelBudget(bytes_.size()).spend(canvas_.width(), canvas_.height(), frames_);
        budget::hold(std::uint64_t(canvas_.pixels()) * (restores ? 10 : 5));
    }

    // The screen is the canvas where the file's bytes could draw all of it in every picture;
    // else what its pictures draw is, so that a few bytes claiming a huge screen cost what
    // they draw, as a browser's memory does.
    Area chooseCanvas(const Area& screen, const Area& drawn) const {
        const std::int64_t covered = screen.pixels() * frames_;
        if (covered <= std::max<std::int64_t>(kSmallCanvas,
                                              budget::kPixelsPerByte * std::int64_t(bytes_.size())))
            return screen;
        return drawn.empty() ? Area{0, 0, 1, 1} : drawn;
    }

    // Draws the next picture over the canvas as the one before left it; false at the end.
    bool drawNext() {
        dispose();
        Frame frame;
        int loops = 0;
        if (!records_->nextFrame(frame, loops)) return false;
        ByteBuffer indices = records_->readIndices(frame);
        // Zero pages the system gives as they are first written: a canvas costs what its
        // pictures draw, and is had once the first is read. Indices are kept as their
        // difference from the transparent one, so that zero is transparent.
        if (colours_.empty()) {
            colours_ = zeroedBuffer(std::size_t(canvas_.pixels()) * 4);
            indices_ = zeroedBuffer(std::size_t(canvas_.pixels()));
        }
        if (frame.control.DisposalMode == DISPOSE_PREVIOUS) saved_ = {colours_, indices_};
        const int t = frame.control.TransparentColor;
        const Area area = areaOf(frame);
        const Area shown = area.within(canvas_);
        // A picture of its own colour table that covers the canvas, over nothing where it is
        // transparent, is that table's palette picture as it is.
        ownPalette_ = !palette_ && area == canvas_ && (t == NO_TRANSPARENT_COLOR || canvasClear_);
        frameMaxIndex_ = 0;
        for (int y = shown.top; y < shown.bottom; ++y) {
            const std::uint8_t* row =
                indices.data() + std::size_t(y - area.top) * std::size_t(frame.width);
            for (int x = shown.left; x < shown.right; ++x) {
                const std::uint8_t index = row[x - area.left];
                frameMaxIndex_ = std::max<int>(frameMaxIndex_, index);
                if (index == t) continue;
                const std::size_t at = canvasIndex(x, y);
                indices_[at] = index ^ transparent_;
                const ColourValue c = index < frame.colours.size() ? frame.colours[index] : 0;
                std::uint8_t* p = colours_.data() + 4 * at;
                p[0] = std::uint8_t(blueOf(c)), p[1] = std::uint8_t(greenOf(c));
                p[2] = std::uint8_t(redOf(c)), p[3] = 255;
            }
        }
        maxIndex_ = std::max(maxIndex_, frameMaxIndex_);
        last_ = frame;
        canvasClear_ = false;
        setFormat(frame);
        if (ownPalette_) frameIndices_ = std::move(indices);
        row_ = 0;
        return true;
    }

    // Where the screen's pixel at `x`, `y` is held.
    std::size_t canvasIndex(int x, int y) const {
        return std::size_t(y - canvas_.top) * std::size_t(canvas_.width()) +
               std::size_t(x - canvas_.left);
    }

    // What the picture just shown leaves for the next: all of it, its place cleared, or the
    // canvas as it was before it.
    void dispose() {
        if (!last_) return;
        const Frame& f = *last_;
        if (f.control.DisposalMode == DISPOSE_BACKGROUND) {
            const Area cleared = areaOf(f).within(canvas_);
            canvasClear_ = cleared == canvas_;
            for (int y = cleared.top; y < cleared.bottom; ++y)
                for (int x = cleared.left; x < cleared.right; ++x) {
                    const std::size_t at = canvasIndex(x, y);
                    indices_[at] = 0;  // transparent
                    std::memset(colours_.data() + 4 * at, 0, 4);
                }
        } else if (f.control.DisposalMode == DISPOSE_PREVIOUS && saved_) {
            colours_ = saved_->first;
            indices_ = saved_->second;
        }
        saved_.reset();
    }

    void setFormat(const Frame& frame) {
        format_ = {};
        format_.width = canvas_.width();
        format_.height = canvas_.height();
        timing_.timed = frames_ > 1;
        timing_.durationMs = frame.control.DelayTime * 10;
        if (!palette_ && !ownPalette_) {
            format_.bitsPerPixel = 32;
            format_.hasAlpha = true;
            format_.masks = kAlphaMasks32;
            return;
        }
        format_.bitsPerPixel = 8;
        format_.palette = frame.colours;
        // An index past the table is shown black, as browsers show it.
        const int largest = palette_ ? maxIndex_ : frameMaxIndex_;
        if (std::size_t(largest) >= format_.palette.size())
            format_.palette.resize(std::size_t(largest) + 1, colourValue(0, 0, 0));
        const int t = palette_ ? (hasTransparent_ ? transparent_ : NO_TRANSPARENT_COLOR)
                               : frame.control.TransparentColor;
        if (t != NO_TRANSPARENT_COLOR) {
            format_.paletteAlpha.assign(std::size_t(t) + 1, 255);
            format_.paletteAlpha[std::size_t(t)] = 0;
        }
    }

    ByteBuffer bytes_;
    GifPaletteFile file_;
    bool drawn_ = false;
    std::optional<Records> records_;
    int frames_ = 0;
    bool palette_ = true, hasTransparent_ = false;
    std::uint8_t transparent_ = 0;
    int maxIndex_ = 0, frameMaxIndex_ = 0;
    bool ownPalette_ = false;  // this picture is its own table's palette picture
    bool canvasClear_ = true;  // nothing is shown yet
    ByteBuffer frameIndices_;
    Area canvas_;                   // the part of the screen its pictures are
    ByteBuffer colours_, indices_;  // what is shown: colours, and their indices
    std::optional<std::pair<ByteBuffer, ByteBuffer>> saved_;
    std::optional<Frame> last_;
    PictureFormat format_;
    FrameTiming timing_;
    std::size_t row_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openGifRows(InputFile& input, ByteBuffer prefix) {
    return std::make_unique<GifSource>(input, std::move(prefix));
}

}  // namespace velmiro
