// SPDX-License-Identifier: MIT
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/memory_left.h"
#include "formats/exif/directories.h"
#include "formats/jxl/jxl_rows.h"
#include "formats/raster/sample_order.h"

namespace velmiro {
namespace {

using Encoder = std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)>;

// cjxl's quality to distance: 100 is distance 0, 90 is 1 (its default), 30 is 6.4.
float distanceFor(int quality) {
    // A quality of 0 or less gives the default distance of 1.
    if (quality <= 0) return 1.0f;
    // From 30 up the distance falls linearly: 90 gives 0.1 + 10 * 0.09 = 1.0, and 30 gives 0.1 +
    // 70 * 0.09 = 6.4.
    if (quality >= 30) return float(0.1 + (100 - quality) * 0.09);
    // Below 30 the distance grows faster: 20 gives 6.4 + 2.5^2 / 6.25 = 7.4.
    return float(6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

void check(JxlEncoderStatus status) {
    if (status != JXL_ENC_SUCCESS) throw Error(Problem::EncoderFailed);
}

// libjxl takes each frame whole: its rows are gathered, red first, and given at its end.
class JxlSink : public RowSink {
  public:
    JxlSink(ByteSink& out, int quality, bool lossless, unsigned threads)
        : out_(out),
          quality_(quality),
          lossless_(lossless),
          runner_(jxl::runnerFor(threads)),
          encoder_(JxlEncoderCreate(nullptr), JxlEncoderDestroy) {
        // The pool, where there is one, is handed to the encoder once; runner_ is declared before
        // encoder_, so it is destroyed after it.
        if (!encoder_) throw std::bad_alloc();
        if (runner_)
            check(JxlEncoderSetParallelRunner(encoder_.get(), JxlThreadParallelRunner,
                                              runner_.get()));
    }

    // Colour in 8 or 16 bits, with opacity where the picture has it.
    PictureFormat accepted(const PictureFormat& format) const override {
        return asColourSamples(format, true, true);
    }
    bool holdsManyPictures() const override { return true; }
    // EXIF and XMP are boxes of the file; the formats' texts and records aren't.
    Metadata leftOut(const Metadata& metadata) const override { return beyondExifAndXmp(metadata); }

    void begin(const PictureFormat& format, const Metadata& metadata,
               const FrameTiming& timing) override {
        // libjxl traps where an allocation of its own fails: what it takes (measured under
        // address-space limits, with some to spare) is asked first.
        needMemory((std::size_t{32} << 20) +
                   96 * std::size_t(format.width) * std::size_t(format.height));
        // The first picture sets up the encoder; later pictures are taken only in an animation,
        // and only at the width and height fixed then (the canvas's, where timing gives one).
        if (frames_++ == 0)
            start(format, metadata, timing);
        else if (!animation_ || format.width != width_ || format.height != height_)
            throw Error(Problem::ManyPicturesNotHeld);
        format_ = format;
        duration_ = timing.timed ? timing.durationMs : 0;
        // The frame is gathered packed, with no stride padding, and room for all of it is reserved
        // up front.
        frame_.clear();
        frame_.reserve(std::size_t(format.width) * std::size_t(format.height) *
                       std::size_t(format.samplesPerPixel()) * (format.hasWideSamples() ? 2 : 1));
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        const std::size_t samples = format_.samplesPerPixel();
        const bool wide = format_.hasWideSamples();
        const std::size_t used = std::size_t(format_.width) * samples * (wide ? 2 : 1);
        for (std::size_t r = 0; r < count; ++r) {
            // Each row is appended at the end of the bytes gathered so far, with red and blue
            // swapped to red first.
            const std::size_t at = frame_.size();
            frame_.resize(at + used);
            if (!wide) {
                swapRedAndBlue(first + r * stride, frame_.data() + at, std::size_t(format_.width),
                               samples);
                continue;
            }
            std::memcpy(frame_.data() + at, first + r * stride, used);
            for (std::size_t x = 0; x < std::size_t(format_.width); ++x) {
                auto* p = reinterpret_cast<std::uint16_t*>(frame_.data() + at) + x * samples;
                std::swap(p[0], p[2]);
            }
        }
        // Once a whole frame is gathered (one packed row times the height), it is handed to
        // libjxl.
        if (frame_.size() == used * std::size_t(format_.height)) addFrame();
    }

    // Closing the input tells libjxl no more frames or boxes follow. Output is then drained in 64
    // KiB pieces, each written before its status is checked, until libjxl reports success.
    void finish() override {
        JxlEncoderCloseInput(encoder_.get());
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            std::uint8_t* next = buffer.data();
            std::size_t left = buffer.size();
            const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder_.get(), &next, &left);
            out_.write({buffer.data(), buffer.size() - left});
            if (status == JXL_ENC_SUCCESS) return;
            if (status != JXL_ENC_NEED_MORE_OUTPUT) throw Error(Problem::EncoderFailed);
        }
    }

  private:
    void start(const PictureFormat& format, const Metadata& metadata, const FrameTiming& timing) {
        JxlEncoder* e = encoder_.get();
        width_ = timing.canvasWidth ? timing.canvasWidth : format.width;
        height_ = timing.canvasHeight ? timing.canvasHeight : format.height;
        animation_ = timing.timed;
        JxlBasicInfo info;
        JxlEncoderInitBasicInfo(&info);
        info.xsize = std::uint32_t(format.width);
        info.ysize = std::uint32_t(format.height);
        info.bits_per_sample = format.hasWideSamples() ? 16 : 8;
        info.alpha_bits = format.hasAlpha ? info.bits_per_sample : 0;
        info.num_extra_channels = format.hasAlpha ? 1 : 0;
        info.uses_original_profile = lossless_ ? JXL_TRUE : JXL_FALSE;
        info.have_animation = animation_;
        // At 1000 ticks a second a frame's duration in ticks equals its milliseconds.
        info.animation.tps_numerator = 1000;  // ticks of a millisecond
        info.animation.tps_denominator = 1;
        info.animation.num_loops = std::uint32_t(timing.loopCount);
        // The EXIF orientation, as the codestream's own, which readers go by.
        info.orientation = JxlOrientation(exif::orientationIn(metadata.exif));
        check(JxlEncoderSetBasicInfo(e, &info));
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        check(JxlEncoderSetColorEncoding(e, &srgb));
        // The settings are made once and used for every frame; the distance or lossless mode set
        // on them applies to all.
        settings_ = JxlEncoderFrameSettingsCreate(e, nullptr);
        if (!settings_) throw std::bad_alloc();
        if (lossless_)
            check(JxlEncoderSetFrameLossless(settings_, JXL_TRUE));
        else
            check(JxlEncoderSetFrameDistance(settings_, distanceFor(quality_)));
        // Boxes must be switched on before any is added and closed once the last one is added.
        if (!metadata.exif.empty() || !metadata.xmp.empty()) check(JxlEncoderUseBoxes(e));
        if (!metadata.exif.empty()) {
            // The offset of the TIFF header, 0, before the block.
            std::vector<std::uint8_t> box(4, 0);
            box.insert(box.end(), metadata.exif.begin(), metadata.exif.end());
            check(JxlEncoderAddBox(e, "Exif", box.data(), box.size(), JXL_FALSE));
        }
        if (!metadata.xmp.empty())
            check(JxlEncoderAddBox(e, "xml ",
                                   reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
                                   metadata.xmp.size(), JXL_FALSE));
        if (!metadata.exif.empty() || !metadata.xmp.empty()) JxlEncoderCloseBoxes(e);
    }

    void addFrame() {
        if (animation_) {
            JxlFrameHeader header;
            JxlEncoderInitFrameHeader(&header);
            // A negative duration becomes 0.
            header.duration = std::uint32_t(std::max(duration_, 0));
            check(JxlEncoderSetFrameHeader(settings_, &header));
        }
        const JxlPixelFormat pixels{std::uint32_t(format_.samplesPerPixel()),
                                    format_.hasWideSamples() ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                    JXL_NATIVE_ENDIAN, 0};
        check(JxlEncoderAddImageFrame(settings_, &pixels, frame_.data(), frame_.size()));
        ByteBuffer().swap(frame_);  // libjxl has copied the frame: its memory is the encoder's now
    }

    ByteSink& out_;
    int quality_;
    bool lossless_;
    jxl::Runner runner_;  // outlives the encoder
    Encoder encoder_;
    JxlEncoderFrameSettings* settings_ = nullptr;  // owned by the encoder
    PictureFormat format_;
    int frames_ = 0, duration_ = 0, width_ = 0, height_ = 0;
    bool animation_ = false;
    ByteBuffer frame_;
};

}  // namespace

std::unique_ptr<RowSink> makeJxlSink(ByteSink& out, int quality, bool lossless, unsigned threads) {
    return std::make_unique<JxlSink>(out, quality, lossless, threads);
}

}  // namespace velmiro
