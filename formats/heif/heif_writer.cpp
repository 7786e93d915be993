// SPDX-License-Identifier: MIT
#include <libheif/heif.h>

#include <cstring>
#include <exception>
#include <vector>

#include "base/error.h"
#include "base/memory_left.h"
#include "formats/exif/directories.h"
#include "formats/heif/heif_rows.h"
#include "formats/raster/sample_order.h"

namespace velmiro {
namespace {

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using Encoder = std::unique_ptr<heif_encoder, void (*)(heif_encoder*)>;
using Image = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

void check(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
    if (error.code != heif_error_Ok) throw Error(Problem::EncoderFailed);
}

// The output, and why writing it failed: passed on once libheif returns.
struct Output {
    ByteSink& sink;
    std::exception_ptr failure;
};

heif_error writeToSink(heif_context*, const void* data, size_t size, void* output) {
    auto* out = static_cast<Output*>(output);
    try {
        out->sink.write({static_cast<const std::uint8_t*>(data), size});
    } catch (...) {
        out->failure = std::current_exception();
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failed"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// libheif encodes a whole picture: its rows are gathered into the picture's plane as they come.
class HeifSink : public RowSink {
  public:
    HeifSink(ByteSink& out, HeifCodec codec, int quality, bool lossless, int sampleBits)
        : out_(out),
          codec_(codec),
          quality_(quality),
          lossless_(lossless),
          sampleBits_(sampleBits),
          image_(nullptr, heif_image_release) {}

    // Colour with opacity where the picture has it: 8-bit, or 16-bit samples written in 10.
    PictureFormat accepted(const PictureFormat& format) const override {
        return asColourSamples(format, true, true);
    }

    // EXIF and XMP are items of the file; the formats' texts and records aren't.
    Metadata leftOut(const Metadata& metadata) const override { return beyondExifAndXmp(metadata); }

    void begin(const PictureFormat& format, const Metadata& metadata, const FrameTiming&) override {
        format_ = format;
        metadata_ = metadata;
        const bool wide = format.hasWideSamples() || sampleBits_ != 0;
        const heif_chroma chroma =
            wide ? (format.hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE
                                    : heif_chroma_interleaved_RRGGBB_LE)
                 : (format.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image* image = nullptr;
        check(heif_image_create(format.width, format.height, heif_colorspace_RGB, chroma, &image));
        image_.reset(image);
        check(heif_image_add_plane(image, heif_channel_interleaved, format.width, format.height,
                                   wide ? deepBits() : 8));
        plane_ = heif_image_get_plane(image, heif_channel_interleaved, &stride_);
        row_ = 0;
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        if (format_.hasWideSamples()) return writeDeepRows(first, count);
        if (sampleBits_ != 0) return writeWidenedRows(first, count);
        const std::size_t stride = format_.bytesPerRow();
        const std::size_t samples = format_.samplesPerPixel();
        for (std::size_t r = 0; r < count; ++r, ++row_) {
            const std::uint8_t* in = first + r * stride;
            swapRedAndBlue(in, plane_ + row_ * std::size_t(stride_), std::size_t(format_.width),
                           samples);
        }
    }

    // 16-bit samples are written in 10 bits. libheif 1.15 codes every deep AV1 picture in
    // AV1's profile 2, where aom takes 10 bits in 4:2:2 colour alone (it aborts on 4:2:0 and
    // 4:4:4, and refuses a grey plane of opacity): a lossy AVIF is of 4:2:2, one without loss
    // (4:4:4) or with opacity of 12 bits.
    int deepBits() const {
        if (sampleBits_ != 0) return sampleBits_;
        return codec_ == HeifCodec::Av1 && (lossless_ || format_.hasAlpha) ? 12 : 10;
    }

    // Blue-first samples as red-first ones of deepBits(), little-endian, each level scaled
    // from `inTop` and rounded; `sampleAt(row, i)` reads a row's i-th sample.
    template <typename SampleAt>
    void writeScaledRows(const std::uint8_t* first, std::size_t count, std::uint32_t inTop,
                         SampleAt sampleAt) {
        const std::uint32_t top = (1u << deepBits()) - 1;
        const std::size_t stride = format_.bytesPerRow();
        const std::size_t samples = format_.samplesPerPixel();
        for (std::size_t r = 0; r < count; ++r, ++row_) {
            const std::uint8_t* in = first + r * stride;
            std::uint8_t* out = plane_ + row_ * std::size_t(stride_);
            for (std::size_t i = 0; i < std::size_t(format_.width) * samples; ++i) {
                const std::size_t c = i % samples, from = i - c + (c < 3 ? 2 - c : c);
                const auto level = std::uint16_t((sampleAt(in, from) * top + inTop / 2) / inTop);
                out[2 * i] = std::uint8_t(level), out[2 * i + 1] = std::uint8_t(level >> 8);
            }
        }
    }

    void writeDeepRows(const std::uint8_t* first, std::size_t count) {
        writeScaledRows(first, count, 65535, [](const std::uint8_t* row, std::size_t i) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            return std::uint32_t{v};
        });
    }

    void writeWidenedRows(const std::uint8_t* first, std::size_t count) {
        writeScaledRows(first, count, 255, [](const std::uint8_t* row, std::size_t i) {
            return std::uint32_t{row[i]};
        });
    }

    void finish() override {
        needMemory(encoderMemory());
        const Context context(heif_context_alloc(), heif_context_free);
        if (!context) throw std::bad_alloc();
        heif_encoder* raw = nullptr;
        check(heif_context_get_encoder_for_format(
            context.get(), codec_ == HeifCodec::Av1 ? heif_compression_AV1 : heif_compression_HEVC,
            &raw));
        const Encoder encoder(raw, heif_encoder_release);
        heif_encoding_options* options = heif_encoding_options_alloc();
        // Without loss the colours are coded as RGB, not YCbCr, and none is subsampled.
        heif_color_profile_nclx nclx{};
        if (lossless_) {
            check(heif_encoder_set_lossless(encoder.get(), 1));
            nclx.version = 1;
            nclx.color_primaries = heif_color_primaries_ITU_R_BT_709_5;
            nclx.transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
            nclx.matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
            nclx.full_range_flag = 1;
            options->output_nclx_profile = &nclx;
            heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");
        } else {
            if (quality_ > 0) check(heif_encoder_set_lossy_quality(encoder.get(), quality_));
            if (codec_ == HeifCodec::Av1 && format_.hasWideSamples() && deepBits() == 10)
                heif_encoder_set_parameter_string(encoder.get(), "chroma", "422");
        }
        // The EXIF orientation, as HEIF's own boxes say it to readers, which go by those.
        options->image_orientation = heif_orientation(exif::orientationIn(metadata_.exif));
        heif_image_handle* handle = nullptr;
        const heif_error encoded =
            heif_context_encode_image(context.get(), image_.get(), encoder.get(), options, &handle);
        heif_encoding_options_free(options);
        check(encoded);
        if (!metadata_.exif.empty())
            check(heif_context_add_exif_metadata(context.get(), handle, metadata_.exif.data(),
                                                 int(metadata_.exif.size())));
        if (!metadata_.xmp.empty())
            check(heif_context_add_XMP_metadata(context.get(), handle, metadata_.xmp.data(),
                                                int(metadata_.xmp.size())));
        heif_image_handle_release(handle);
        heif_writer writer{1, writeToSink};
        Output output{out_, nullptr};
        const heif_error written = heif_context_write(context.get(), &writer, &output);
        if (output.failure) std::rethrow_exception(output.failure);
        check(written);
    }

  private:
    // What the encoder takes, measured under address-space limits (with some to spare): x265
    // reserves its threads' pools first, and fails, hangs or crashes where it can't have them.
    std::size_t encoderMemory() const {
        const std::size_t pixels = std::size_t(format_.width) * std::size_t(format_.height);
        constexpr std::size_t kMebibyte = std::size_t{1} << 20;
        if (codec_ == HeifCodec::Av1) return 32 * kMebibyte + 64 * pixels;
        return 640 * kMebibyte + 96 * pixels;
    }

    ByteSink& out_;
    HeifCodec codec_;
    int quality_;
    bool lossless_;
    int sampleBits_;  // 12 where asked for; 0: the picture's own depth (see deepBits)
    PictureFormat format_;
    Metadata metadata_;
    Image image_;
    std::uint8_t* plane_ = nullptr;
    int stride_ = 0;
    std::size_t row_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> makeHeifSink(ByteSink& out, HeifCodec codec, int quality, bool lossless,
                                      int sampleBits) {
    return std::make_unique<HeifSink>(out, codec, quality, lossless, sampleBits);
}

}  // namespace velmiro
