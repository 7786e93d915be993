// SPDX-License-Identifier: MIT
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <new>
#include <vector>

#include "base/error.h"
#include "base/large_buffer.h"
#include "formats/webp/webp_rows.h"

namespace velmiro {
namespace {

// How long a picture whose file gives no timing (a TIFF's page) is shown in an animation.
constexpr int kUntimedFrameMs = 500;

using AnimEncoder = std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)>;
using Mux = std::unique_ptr<WebPMux, void (*)(WebPMux*)>;

// A picture held for libwebp, released however the writing ends.
struct Frame {
    WebPPicture picture;
    Frame() {
        if (!WebPPictureInit(&picture)) throw std::bad_alloc();
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { WebPPictureFree(&picture); }
};

struct Bytes {
    WebPData data;
    Bytes() { WebPDataInit(&data); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { WebPDataClear(&data); }
};

// libwebp encodes whole pictures: the rows of each are gathered, and the file is made at the
// end, an animation of every frame where there are many.
class WebpSink : public RowSink {
  public:
    WebpSink(ByteSink& out, int quality, bool lossless)
        : out_(out), animation_(nullptr, WebPAnimEncoderDelete) {
        if (!WebPConfigInit(&config_)) throw std::bad_alloc();
        // Without loss the quality is the effort spent on a smaller file: unless one is given,
        // the effort libwebp's own tools spend (75), which costs far less time than 90 for
        // nearly the same size.
        if (quality > 0 || !lossless)
            config_.quality = float(quality > 0 ? quality : kDefaultWebpQuality);
        config_.lossless = lossless;
        // Lossless keeps the colour of every pixel, transparent ones too.
        config_.exact = lossless;
    }

    bool holdsManyPictures() const override { return true; }
    // EXIF and XMP have chunks of their own; the formats' texts and records don't.
    Metadata leftOut(const Metadata& metadata) const override { return beyondExifAndXmp(metadata); }

    PictureFormat accepted(const PictureFormat& format) const override {
        return asColourSamples(format, false, true);
    }

    void begin(const PictureFormat& format, const Metadata& metadata,
               const FrameTiming& timing) override {
        if (frames_ == 0) {
            metadata_ = metadata;
            loopCount_ = timing.loopCount;
            background_ = timing.background;
            canvasWidth_ = timing.canvasWidth ? timing.canvasWidth : format.width;
            canvasHeight_ = timing.canvasHeight ? timing.canvasHeight : format.height;
            if (canvasWidth_ > WEBP_MAX_DIMENSION || canvasHeight_ > WEBP_MAX_DIMENSION)
                throw Error(Problem::TooLargeForFormat, {}, 0,
                            {canvasWidth_, canvasHeight_, WEBP_MAX_DIMENSION, WEBP_MAX_DIMENSION});
        }
        if (format.width > canvasWidth_ || format.height > canvasHeight_)
            throw Error(Problem::EncoderFailed);
        format_ = format;
        duration_ = timing.timed ? timing.durationMs : kUntimedFrameMs;
        rows_.resize(format.pixelBytes());
        written_ = 0;
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        std::memcpy(rows_.data() + written_, first, count * format_.bytesPerRow());
        written_ += count * format_.bytesPerRow();
        if (written_ == rows_.size()) endFrame();
    }

    void finish() override {
        Bytes file;
        if (animation_) {
            if (!WebPAnimEncoderAdd(animation_.get(), nullptr, timestamp_, nullptr) ||
                !WebPAnimEncoderAssemble(animation_.get(), &file.data))
                throw Error(Problem::EncoderFailed);
            keepEveryFrame(file);
        } else {
            encodeStill();
            file.data = still_.data;
            WebPDataInit(&still_.data);
        }
        if (!metadata_.empty()) addMetadata(file);
        out_.write({file.data.bytes, file.data.size});
    }

  private:
    // A frame's pixels, for libwebp; one smaller than the canvas at its top left, the rest
    // of the canvas transparent.
    void import(Frame& frame, const PictureFormat& format, const std::uint8_t* rows,
                bool argb) const {
        frame.picture.width = canvasWidth_;
        frame.picture.height = canvasHeight_;
        frame.picture.use_argb = argb;
        const int stride = int(format.bytesPerRow());
        bool imported = false;
        if (format.width == canvasWidth_ && format.height == canvasHeight_) {
            imported = format.hasAlpha ? WebPPictureImportBGRA(&frame.picture, rows, stride)
                                       : WebPPictureImportBGR(&frame.picture, rows, stride);
        } else {
            const ByteBuffer canvas = onCanvas(format, rows);
            imported = WebPPictureImportBGRA(&frame.picture, canvas.data(), canvasWidth_ * 4);
        }
        if (!imported) throw std::bad_alloc();
    }

    ByteBuffer onCanvas(const PictureFormat& format, const std::uint8_t* rows) const {
        ByteBuffer canvas = zeroedBuffer(std::size_t(canvasWidth_) * canvasHeight_ * 4);
        const std::size_t step = format.hasAlpha ? 4 : 3;
        for (int y = 0; y < format.height; ++y) {
            const std::uint8_t* in = rows + std::size_t(y) * format.bytesPerRow();
            std::uint8_t* out = canvas.data() + std::size_t(y) * canvasWidth_ * 4;
            for (int x = 0; x < format.width; ++x, in += step, out += 4) {
                std::memcpy(out, in, 3);
                out[3] = step == 4 ? in[3] : 255;
            }
        }
        return canvas;
    }

    // The first picture is kept until it is known whether another follows: then it is the
    // first frame of an animation, else a still picture.
    void endFrame() {
        ++frames_;
        if (frames_ == 1) {
            first_ = std::move(rows_);
            rows_ = {};
            firstFormat_ = format_;
            firstDuration_ = duration_;
            return;
        }
        if (!animation_) startAnimation();
        Frame frame;
        import(frame, format_, rows_.data(), true);
        addFrame(frame, duration_);
    }

    void encodeStill() {
        Frame frame;
        import(frame, firstFormat_, first_.data(), config_.lossless);
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        frame.picture.writer = WebPMemoryWrite;
        frame.picture.custom_ptr = &writer;
        if (!WebPEncode(&config_, &frame.picture)) {
            WebPMemoryWriterClear(&writer);
            if (frame.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                frame.picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
                throw std::bad_alloc();
            throw Error(Problem::EncoderFailed);
        }
        WebPDataClear(&still_.data);
        still_.data = {writer.mem, writer.size};
    }

    void startAnimation() {
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options)) throw std::bad_alloc();
        options.anim_params.loop_count = loopCount_;
        if (background_) options.anim_params.bgcolor = *background_;
        animation_.reset(WebPAnimEncoderNew(canvasWidth_, canvasHeight_, &options));
        if (!animation_) throw std::bad_alloc();
        Frame first;
        import(first, firstFormat_, first_.data(), true);
        addFrame(first, firstDuration_);
        first_ = {};
    }

    void addFrame(Frame& frame, int duration) {
        if (!WebPAnimEncoderAdd(animation_.get(), &frame.picture, timestamp_, &config_)) {
            if (frame.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
            throw Error(Problem::EncoderFailed);
        }
        timestamp_ += duration;
        durations_.push_back(duration);
    }

    // libwebp's animation encoder shows a frame that changes nothing as a longer showing of
    // the one before (and pictures all alike as one still picture). Each such frame is put
    // back, as a frame that leaves the canvas as it is (one transparent pixel blended in), so
    // that every picture stays a frame.
    void keepEveryFrame(Bytes& file) {
        const Mux merged(WebPMuxCreate(&file.data, 0), WebPMuxDelete);
        if (!merged) throw std::bad_alloc();
        std::uint32_t features = 0;
        int count = 0;
        checkMux(WebPMuxGetFeatures(merged.get(), &features));
        const bool still = !(features & ANIMATION_FLAG);
        if (still)
            count = 1;
        else
            checkMux(WebPMuxNumChunks(merged.get(), WEBP_CHUNK_ANMF, &count));
        if (!still && std::size_t(count) == durations_.size()) return;
        const Mux all(WebPMuxNew(), WebPMuxDelete);
        if (!all) throw std::bad_alloc();
        WebPMuxAnimParams params{background_.value_or(0xFFFFFFFF), loopCount_};
        if (!still) checkMux(WebPMuxGetAnimationParams(merged.get(), &params));
        checkMux(WebPMuxSetAnimationParams(all.get(), &params));
        checkMux(WebPMuxSetCanvasSize(all.get(), canvasWidth_, canvasHeight_));
        Bytes unchanged;
        encodeTransparentPixel(unchanged);
        std::size_t next = 0;
        for (int i = 1; i <= count; ++i) {
            WebPMuxFrameInfo frame;
            checkMux(WebPMuxGetFrame(merged.get(), i, &frame));
            Bytes held;  // the frame's bitstream, released with it
            held.data = frame.bitstream;
            frame.id = WEBP_CHUNK_ANMF;
            // The pictures this frame stands for: as many as its time is made of, and the
            // last frame every picture left.
            int left = frame.duration;
            bool first = true;
            while (next < durations_.size() && (first || left > 0 || i == count)) {
                WebPMuxFrameInfo put = frame;
                put.duration = durations_[next];
                if (!first) {
                    put.bitstream = unchanged.data;
                    put.x_offset = put.y_offset = 0;
                    put.dispose_method = WEBP_MUX_DISPOSE_NONE;
                    put.blend_method = WEBP_MUX_BLEND;
                }
                checkMux(WebPMuxPushFrame(all.get(), &put, 1));
                left -= durations_[next++];
                first = false;
            }
        }
        Bytes assembled;
        checkMux(WebPMuxAssemble(all.get(), &assembled.data));
        std::swap(file.data, assembled.data);
    }

    // libwebp's mux fails for want of memory, or else for what it was given.
    static void checkMux(WebPMuxError error) {
        if (error == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
        if (error != WEBP_MUX_OK) throw Error(Problem::EncoderFailed);
    }

    // A lossless picture of one transparent pixel.
    static void encodeTransparentPixel(Bytes& into) {
        Frame frame;
        frame.picture.width = frame.picture.height = 1;
        frame.picture.use_argb = 1;
        WebPConfig config;
        if (!WebPConfigInit(&config) || !WebPPictureAlloc(&frame.picture)) throw std::bad_alloc();
        config.lossless = 1;
        config.exact = 1;
        frame.picture.argb[0] = 0;
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        frame.picture.writer = WebPMemoryWrite;
        frame.picture.custom_ptr = &writer;
        if (!WebPEncode(&config, &frame.picture)) {
            WebPMemoryWriterClear(&writer);
            throw std::bad_alloc();
        }
        into.data = {writer.mem, writer.size};
    }

    void addMetadata(Bytes& file) {
        const Mux mux(WebPMuxCreate(&file.data, 1), WebPMuxDelete);
        if (!mux) throw std::bad_alloc();
        const WebPData exif{metadata_.exif.data(), metadata_.exif.size()};
        const WebPData xmp{reinterpret_cast<const std::uint8_t*>(metadata_.xmp.data()),
                           metadata_.xmp.size()};
        if (exif.size) checkMux(WebPMuxSetChunk(mux.get(), "EXIF", &exif, 1));
        if (xmp.size) checkMux(WebPMuxSetChunk(mux.get(), "XMP ", &xmp, 1));
        Bytes assembled;
        checkMux(WebPMuxAssemble(mux.get(), &assembled.data));
        std::swap(file.data, assembled.data);
    }

    ByteSink& out_;
    WebPConfig config_;
    AnimEncoder animation_;
    Metadata metadata_;
    int loopCount_ = 0;
    std::optional<std::uint32_t> background_;
    PictureFormat format_;
    int duration_ = 0;
    int canvasWidth_ = 0, canvasHeight_ = 0;
    ByteBuffer rows_;
    std::size_t written_ = 0;
    int frames_ = 0;
    Bytes still_;
    ByteBuffer first_;
    PictureFormat firstFormat_;
    int firstDuration_ = 0;
    int timestamp_ = 0;
    std::vector<int> durations_;  // each frame's, as given
};

}  // namespace

std::unique_ptr<RowSink> makeWebpSink(ByteSink& out, int quality, bool lossless) {
    return std::make_unique<WebpSink>(out, quality, lossless);
}

}  // namespace velmiro
