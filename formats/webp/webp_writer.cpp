// SPDX-License-Identifier: MIT
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "formats/webp/webp_rows.h"

namespace velmiro {
namespace {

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
        config_.quality = float(quality > 0 ? quality : kDefaultWebpQuality);
        config_.lossless = lossless;
        // Lossless keeps the colour of every pixel, transparent ones too.
        config_.exact = lossless;
    }

    RasterFormat accepted(const RasterFormat& format) const override {
        RasterFormat result;
        result.width = format.width;
        result.height = format.height;
        result.hasAlpha = format.hasAlpha || !format.paletteAlpha.empty();
        result.bitsPerPixel = result.hasAlpha ? 32 : 24;
        if (result.hasAlpha) result.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        return result;
    }
    bool holdsManyPictures() const override { return true; }

    void begin(const RasterFormat& format, const Metadata& metadata,
               const FrameTiming& timing) override {
        if (frames_ == 0) {
            metadata_ = metadata;
            loopCount_ = timing.loopCount;
        }
        format_ = format;
        duration_ = timing.durationMs;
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
                throw std::runtime_error(WebPAnimEncoderGetError(animation_.get()));
        } else {
            encodeStill();
            file.data = still_.data;
            WebPDataInit(&still_.data);
        }
        if (!metadata_.empty()) addMetadata(file);
        out_.write({file.data.bytes, file.data.size});
    }

  private:
    // A frame's pixels, for libwebp.
    static void import(Frame& frame, const RasterFormat& format, const std::uint8_t* rows,
                       bool argb) {
        frame.picture.width = format.width;
        frame.picture.height = format.height;
        frame.picture.use_argb = argb;
        const int stride = int(format.bytesPerRow());
        const bool imported = format.hasAlpha ? WebPPictureImportBGRA(&frame.picture, rows, stride)
                                              : WebPPictureImportBGR(&frame.picture, rows, stride);
        if (!imported) throw std::bad_alloc();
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
            throw std::runtime_error("libwebp could not encode the picture");
        }
        WebPDataClear(&still_.data);
        still_.data = {writer.mem, writer.size};
    }

    void startAnimation() {
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options)) throw std::bad_alloc();
        options.anim_params.loop_count = loopCount_;
        animation_.reset(WebPAnimEncoderNew(firstFormat_.width, firstFormat_.height, &options));
        if (!animation_) throw std::bad_alloc();
        Frame first;
        import(first, firstFormat_, first_.data(), true);
        addFrame(first, firstDuration_);
        first_ = {};
    }

    void addFrame(Frame& frame, int duration) {
        if (!WebPAnimEncoderAdd(animation_.get(), &frame.picture, timestamp_, &config_))
            throw std::runtime_error(WebPAnimEncoderGetError(animation_.get()));
        timestamp_ += duration;
    }

    void addMetadata(Bytes& file) {
        const Mux mux(WebPMuxCreate(&file.data, 1), WebPMuxDelete);
        if (!mux) throw std::bad_alloc();
        const WebPData exif{metadata_.exif.data(), metadata_.exif.size()};
        const WebPData xmp{reinterpret_cast<const std::uint8_t*>(metadata_.xmp.data()),
                           metadata_.xmp.size()};
        if ((exif.size && WebPMuxSetChunk(mux.get(), "EXIF", &exif, 1) != WEBP_MUX_OK) ||
            (xmp.size && WebPMuxSetChunk(mux.get(), "XMP ", &xmp, 1) != WEBP_MUX_OK))
            throw std::bad_alloc();
        Bytes assembled;
        if (WebPMuxAssemble(mux.get(), &assembled.data) != WEBP_MUX_OK) throw std::bad_alloc();
        std::swap(file.data, assembled.data);
    }

    ByteSink& out_;
    WebPConfig config_;
    AnimEncoder animation_;
    Metadata metadata_;
    int loopCount_ = 0;
    RasterFormat format_;
    int duration_ = 0;
    std::vector<std::uint8_t> rows_;
    std::size_t written_ = 0;
    int frames_ = 0;
    Bytes still_;
    std::vector<std::uint8_t> first_;
    RasterFormat firstFormat_;
    int firstDuration_ = 0;
    int timestamp_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> makeWebpSink(ByteSink& out, int quality, bool lossless) {
    return std::make_unique<WebpSink>(out, quality, lossless);
}

}  // namespace velmiro
