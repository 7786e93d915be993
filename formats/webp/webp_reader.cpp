// SPDX-License-Identifier: MIT
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <optional>

#include "base/budget.h"
#include "base/error.h"
#include "formats/colour/colour_transform.h"
#include "formats/raster/byte_source.h"
#include "formats/webp/webp_rows.h"

namespace velmiro {
namespace {

// The largest file read: a WebP file's sizes are 32-bit.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 32;

using Demuxer = std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)>;
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)>;

// Decodes a WebP file held whole in memory and hands out its rows in order. A still picture is
// decoded once into pixels_ and colour-corrected there. An animation is decoded one frame at a
// time by libwebp's animation decoder, and its rows are copied from that decoder's canvas. The
// constructor decodes the first picture, and each nextPicture call decodes the next one.
class WebpSource : public RowSource {
  public:
    WebpSource(InputFile& input, ByteBuffer prefix)
        : demuxer_(nullptr, WebPDemuxDelete), animation_(nullptr, WebPAnimDecoderDelete) {
        ByteSource bytes(input, std::move(prefix));
        // A file larger than kMaxFileBytes, or one that cannot be read, is rejected here.
        if (!bytes.readRest(file_, kMaxFileBytes)) throw Error(Problem::InvalidPicture);
        const WebPData data{file_.data(), file_.size()};
        WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
        // The partial demuxer accepts truncated data and reports how far it got in state. The
        // demuxer only points into file_, so file_ must not be resized while the demuxer lives.
        demuxer_.reset(WebPDemuxPartial(&data, &state));
        // A file that ends early parses in part.
        if (state == WEBP_DEMUX_PARSING_HEADER || state == WEBP_DEMUX_PARSED_HEADER)
            throw Error(Problem::ReadError);
        // Any state other than a full parse, or no demuxer at all, means the file itself is bad
        // rather than cut short.
        if (!demuxer_ || state != WEBP_DEMUX_DONE) throw Error(Problem::InvalidPicture);
        const std::uint32_t width = WebPDemuxGetI(demuxer_.get(), WEBP_FF_CANVAS_WIDTH);
        const std::uint32_t height = WebPDemuxGetI(demuxer_.get(), WEBP_FF_CANVAS_HEIGHT);
        const std::uint32_t flags = WebPDemuxGetI(demuxer_.get(), WEBP_FF_FORMAT_FLAGS);
        frames_ = static_cast<int>(WebPDemuxGetI(demuxer_.get(), WEBP_FF_FRAME_COUNT));
        if (frames_ < 1) throw Error(Problem::InvalidPicture);
        // Every frame is decoded onto a canvas of its own.
        PixelBudget(file_.size()).spend(width, height, frames_);
        animated_ = (flags & ANIMATION_FLAG) != 0;
        timing_.loopCount = static_cast<int>(WebPDemuxGetI(demuxer_.get(), WEBP_FF_LOOP_COUNT));
        if (flags & ANIMATION_FLAG)
            timing_.background = WebPDemuxGetI(demuxer_.get(), WEBP_FF_BACKGROUND_COLOR);
        format_.width = static_cast<int>(width);
        format_.height = static_cast<int>(height);
        // Animations are always decoded as BGRA, so they get an alpha channel and 32 bits per
        // pixel even when the file has no alpha flag.
        format_.hasAlpha = (flags & ALPHA_FLAG) != 0 || animated_;
        format_.bitsPerPixel = format_.hasAlpha ? 32 : 24;
        if (format_.hasAlpha) format_.masks = kAlphaMasks32;
        // This must run before setFormat and decodeFrame, since it is what creates transform_ from
        // an ICC profile.
        readChunks(flags);
        if (transform_) transform_->setFormat(format_);
        decodeFrame();
    }

    const PictureFormat& format() const override { return format_; }
    const Metadata& metadata() const override { return metadata_; }
    int pictureCount() const override { return frames_; }
    bool isAnimation() const override { return animated_; }
    FrameTiming timing() const override { return timing_; }

    // Rows are handed out in order from next_, and callers must not ask for more rows than the
    // height. A still's rows are already colour-corrected. An animation's rows are corrected only
    // in the caller's copy, so libwebp's canvas stays as it was for compositing the next frame.
    void readRows(std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        if (canvas_) {
            // An animation's rows come from the decoder's canvas, which it keeps for the next
            // frame: a picture is held twice, by libwebp, and no more.
            const std::size_t used = std::size_t(format_.width) * 4;
            for (std::size_t r = 0; r < count; ++r) {
                std::memcpy(first + r * stride, canvas_ + (next_ + r) * used, used);
                // Any bytes of the stride past width*4 are zeroed, so padding holds no stale data.
                std::memset(first + r * stride + used, 0, stride - used);
            }
            if (transform_) transform_->apply(first, stride, count);
        } else {
            std::memcpy(first, pixels_.data() + next_ * stride, count * stride);
        }
        next_ += count;
    }

    bool nextPicture() override {
        // Stills never create animation_, so for them this is false after the first picture.
        if (!animation_ || !WebPAnimDecoderHasMoreFrames(animation_.get())) return false;
        decodeFrame();
        return true;
    }

  private:
    void readChunks(std::uint32_t flags) {
        WebPChunkIterator chunk;
        auto take = [&](const char* name, std::uint32_t flag, auto use) {
            // A chunk is read only when the header flags announce it, and index 1 takes the first
            // chunk with that name.
            if (!(flags & flag) || !WebPDemuxGetChunk(demuxer_.get(), name, 1, &chunk)) return;
            use(chunk.chunk.bytes, chunk.chunk.size);
            WebPDemuxReleaseChunkIterator(&chunk);
        };
        take("EXIF", EXIF_FLAG,
             [&](const std::uint8_t* p, std::size_t n) { metadata_.exif.assign(p, p + n); });
        take("XMP ", XMP_FLAG, [&](const std::uint8_t* p, std::size_t n) {
            metadata_.xmp.assign(reinterpret_cast<const char*>(p), n);
        });
        take("ICCP", ICCP_FLAG, [&](const std::uint8_t* p, std::size_t n) {
            transform_ = ColourTransform::toSrgb({p, n});
        });
    }

    // Every call starts the reading position back at row 0.
    void decodeFrame() {
        const std::size_t stride = format_.bytesPerRow();
        next_ = 0;
        if (!animated_) {
            pixels_ = zeroedBuffer(format_.pixelBytes());
            const bool ok = format_.hasAlpha
                                ? WebPDecodeBGRAInto(file_.data(), file_.size(), pixels_.data(),
                                                     pixels_.size(), int(stride))
                                : WebPDecodeBGRInto(file_.data(), file_.size(), pixels_.data(),
                                                    pixels_.size(), int(stride));
            if (!ok) throw Error(Problem::InvalidPicture);
        } else {
            // The animation decoder is created lazily on the first animated frame and then reused,
            // keeping its canvas between frames.
            if (!animation_) {
                WebPAnimDecoderOptions options;
                WebPAnimDecoderOptionsInit(&options);
                options.color_mode = MODE_BGRA;
                const WebPData data{file_.data(), file_.size()};
                animation_.reset(WebPAnimDecoderNew(&data, &options));
                if (!animation_) throw Error(Problem::InvalidPicture);
            }
            int timestamp = 0;
            // canvas_ points into the decoder and stays valid only until the next GetNext call.
            if (!WebPAnimDecoderGetNext(animation_.get(), &canvas_, &timestamp))
                throw Error(Problem::InvalidPicture);
            // libwebp gives each frame's end time, so the duration is the difference. For example,
            // frames ending at 100 and 250 ms last 100 and 150 ms.
            timing_.durationMs = timestamp - lastTimestamp_;
            timing_.timed = true;
            lastTimestamp_ = timestamp;
            // Returns early so the whole-picture transform below runs only for stills.
            return;
        }
        if (transform_)
            transform_->apply(pixels_.data(), stride, static_cast<std::size_t>(format_.height));
    }

    // Declared first, so it is destroyed last, after the demuxer and decoder that point into its
    // bytes.
    ByteBuffer file_;
    Demuxer demuxer_;
    AnimDecoder animation_;
    PictureFormat format_;
    Metadata metadata_;
    std::optional<ColourTransform> transform_;
    int frames_ = 1;
    bool animated_ = false;
    FrameTiming timing_;
    int lastTimestamp_ = 0;
    ByteBuffer pixels_;               // a still picture, decoded whole
    std::uint8_t* canvas_ = nullptr;  // an animation's frame, libwebp's
    std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openWebpRows(InputFile& input, ByteBuffer prefix) {
    return std::make_unique<WebpSource>(input, std::move(prefix));
}

}  // namespace velmiro
