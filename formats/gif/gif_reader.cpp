// SPDX-License-Identifier: MIT
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/large_buffer.h"
#include "formats/gif/gif_palette_file.h"
#include "formats/gif/gif_rows.h"
#include "formats/raster/byte_source.h"

namespace velmiro {
namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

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
            if (frame.width <= 0 || frame.height <= 0 ||
                std::int64_t{frame.width} * frame.height > kMaxPixels)
                fail();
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
        const GifFileType* gif = records_->get();
        canvasWidth_ = gif->SWidth;
        canvasHeight_ = gif->SHeight;
        // Zero pages the system gives as they are first written: a canvas costs what its
        // pictures draw. Indices are kept as their difference from the transparent one, so
        // that zero is transparent.
        const std::size_t pixels = std::size_t(canvasWidth_) * std::size_t(canvasHeight_);
        canvas_ = zeroedBuffer(pixels * 4);
        indices_ = zeroedBuffer(pixels);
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
        const auto width = std::size_t(canvasWidth_);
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
                std::memcpy(out, canvas_.data() + row_ * width * 4, width * 4);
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

    // A first pass over the file: how many pictures, and whether their colours are all the
    // one table's, a transparent entry being one and the same.
    void survey() {
        Records records(bytes_);
        const GifFileType* gif = records.get();
        if (gif->SWidth <= 0 || gif->SHeight <= 0 ||
            std::int64_t{gif->SWidth} * gif->SHeight > kMaxPixels)
            throw Error(Problem::InvalidPicture);
        Frame frame;
        int loops = -1;
        palette_ = gif->SColorMap != nullptr;
        std::optional<int> transparent;
        bool needsTransparency = false;
        while (records.nextFrame(frame, loops)) {
            ++frames_;
            records.skipIndices();
            const int t = frame.control.TransparentColor;
            if (frame.ownColours || (t != NO_TRANSPARENT_COLOR && transparent && *transparent != t))
                palette_ = false;
            if (t != NO_TRANSPARENT_COLOR) transparent = t;
            // Parts of the canvas a picture doesn't draw are transparent.
            needsTransparency =
                needsTransparency || frame.control.DisposalMode == DISPOSE_BACKGROUND ||
                (frames_ == 1 && (frame.left > 0 || frame.top > 0 || frame.width < gif->SWidth ||
                                  frame.height < gif->SHeight));
        }
        if (frames_ == 0) records.fail();
        if (needsTransparency && !transparent) palette_ = false;
        transparent_ = std::uint8_t(transparent.value_or(0));
        hasTransparent_ = transparent.has_value();
        // Shown once, then as many times again as Netscape's extension says (0: for ever).
        timing_.loopCount = loops < 0 ? 1 : loops == 0 ? 0 : loops + 1;
    }

    // Draws the next picture over the canvas as the one before left it; false at the end.
    bool drawNext() {
        dispose();
        Frame frame;
        int loops = 0;
        if (!records_->nextFrame(frame, loops)) return false;
        ByteBuffer indices = records_->readIndices(frame);
        if (frame.control.DisposalMode == DISPOSE_PREVIOUS) saved_ = {canvas_, indices_};
        const int t = frame.control.TransparentColor;
        // A picture of its own colour table that covers the canvas, over nothing where it is
        // transparent, is that table's palette picture as it is.
        const bool covers = frame.left == 0 && frame.top == 0 && frame.width == canvasWidth_ &&
                            frame.height == canvasHeight_;
        ownPalette_ = !palette_ && covers && (t == NO_TRANSPARENT_COLOR || canvasClear_);
        frameMaxIndex_ = 0;
        for (int y = 0; y < frame.height; ++y) {
            const int cy = frame.top + y;
            if (cy >= canvasHeight_) break;
            for (int x = 0; x < frame.width; ++x) {
                const int cx = frame.left + x;
                if (cx >= canvasWidth_) break;
                const std::uint8_t index =
                    indices[std::size_t(y) * std::size_t(frame.width) + std::size_t(x)];
                frameMaxIndex_ = std::max<int>(frameMaxIndex_, index);
                if (index == t) continue;
                const std::size_t at =
                    std::size_t(cy) * std::size_t(canvasWidth_) + std::size_t(cx);
                indices_[at] = index ^ transparent_;
                const ColourValue c = index < frame.colours.size() ? frame.colours[index] : 0;
                std::uint8_t* p = canvas_.data() + 4 * at;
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

    // What the picture just shown leaves for the next: all of it, its place cleared, or the
    // canvas as it was before it.
    void dispose() {
        if (!last_) return;
        const Frame& f = *last_;
        if (f.control.DisposalMode == DISPOSE_BACKGROUND) {
            canvasClear_ =
                f.left == 0 && f.top == 0 && f.width == canvasWidth_ && f.height == canvasHeight_;
            for (int y = f.top; y < std::min(f.top + f.height, canvasHeight_); ++y)
                for (int x = f.left; x < std::min(f.left + f.width, canvasWidth_); ++x) {
                    const std::size_t at =
                        std::size_t(y) * std::size_t(canvasWidth_) + std::size_t(x);
                    indices_[at] = 0;  // transparent
                    std::memset(canvas_.data() + 4 * at, 0, 4);
                }
        } else if (f.control.DisposalMode == DISPOSE_PREVIOUS && saved_) {
            canvas_ = saved_->first;
            indices_ = saved_->second;
        }
        saved_.reset();
    }

    void setFormat(const Frame& frame) {
        format_ = {};
        format_.width = canvasWidth_;
        format_.height = canvasHeight_;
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
    int canvasWidth_ = 0, canvasHeight_ = 0;
    ByteBuffer canvas_, indices_;  // what is shown: colours, and their indices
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
