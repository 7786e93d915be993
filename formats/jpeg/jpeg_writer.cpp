// SPDX-License-Identifier: MIT
// Baseline JPEG files written scanline by scanline; a write error of the output is kept and
// thrown again once libjpeg's longjmp has landed.
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/scoped.h"
#include "formats/jpeg/jpeg_common.h"
#include "formats/jpeg/jpeg_rows.h"

namespace velmiro {
namespace {

// The luma's sampling factors across and down; the chroma's are 1.
std::pair<int, int> lumaFactors(ChromaSampling sampling) {
    switch (sampling) {
        case ChromaSampling::Full444:
            return {1, 1};
        case ChromaSampling::Half422:
            return {2, 1};
        case ChromaSampling::Quarter420:
            return {2, 2};
        case ChromaSampling::Quarter411:
            return {4, 1};
        case ChromaSampling::Half440:
            return {1, 2};
    }
    return {1, 1};
}

constexpr std::size_t kWriteChunk = 64 * 1024;
// An APP marker holds at most this much after its signature.
constexpr std::size_t kMarkerBytes = 65533;
// Huffman tables made for the picture need libjpeg to hold all of its coefficients until the
// end; up to this much (a 24-megapixel photo at 4:2:0, 12 at 4:4:4) they are made, above it
// the standard tables are written and memory stays a few rows of blocks.
constexpr std::uint64_t kOptimisedCoefficientBytes = std::uint64_t{72} << 20;

// The bytes of the coefficients of a picture at the sampling: 64 of 2 bytes a block, the
// blocks of whole MCUs of every component.
std::uint64_t coefficientBytes(int width, int height, ChromaSampling sampling) {
    const auto [across, down] = lumaFactors(sampling);
    const auto mcus = std::uint64_t((width + 8 * across - 1) / (8 * across)) *
                      std::uint64_t((height + 8 * down - 1) / (8 * down));
    return mcus * std::uint64_t(across * down + 2) * 64 * 2;
}

struct Destination {
    jpeg_destination_mgr base;
    ByteSink* out;
    std::exception_ptr failure;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(kWriteChunk);
};

void initDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    d->base.next_output_byte = d->buffer.data();
    d->base.free_in_buffer = d->buffer.size();
}

void flush(j_compress_ptr info, std::size_t count) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    try {
        d->out->write({d->buffer.data(), count});
    } catch (...) {
        d->failure = std::current_exception();
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
}

boolean emptyOutputBuffer(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    flush(info, d->buffer.size());
    initDestination(info);
    return TRUE;
}

void termDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    flush(info, d->buffer.size() - d->base.free_in_buffer);
}

class JpegSink : public RowSink {
  public:
    JpegSink(ByteSink& out, int quality, std::optional<ChromaSampling> sampling)
        : quality_(quality > 0 ? quality : kDefaultJpegQuality),
          // Halved chroma shows on the sharp red-cyan edges the conversion makes; below 90 the
          // loss elsewhere is larger, and 4:2:0 is what encoders give, as libvips does.
          sampling_(sampling.value_or(quality_ >= 90 ? ChromaSampling::Full444
                                                     : ChromaSampling::Quarter420)) {
        errors_.warningsAreErrors = false;
        jpeg::installErrorManager(reinterpret_cast<j_common_ptr>(&info_), errors_);
        call([&] { jpeg_create_compress(&info_); });
        state_.begun = true;
        destination_.base = {nullptr, 0, initDestination, emptyOutputBuffer, termDestination};
        destination_.out = &out;
        info_.dest = &destination_.base;
    }

    // 24-bit colour only: opacity is left out, palettes and 16-bit samples made 8-bit colour.
    PictureFormat accepted(const PictureFormat& format) const override {
        PictureFormat result;
        result.width = format.width;
        result.height = format.height;
        result.bitsPerPixel = 24;
        result.resolution = format.resolution;
        return result;
    }

    // A marker segment holds 64 KiB at most; PNG's texts have no place in a JPEG.
    Metadata leftOut(const Metadata& metadata) const override {
        Metadata left;
        left.pngTexts = metadata.pngTexts;
        left.pngTime = metadata.pngTime;
        for (const std::string& comment : metadata.jpegComments)
            if (!fitsAMarker({}, comment.size())) left.jpegComments.push_back(comment);
        if (!fitsAMarker(jpeg::kPhotoshopSignature, metadata.photoshopRecords.size()))
            left.photoshopRecords = metadata.photoshopRecords;
        if (!fitsAMarker(jpeg::kExifSignature, metadata.exif.size())) left.exif = metadata.exif;
        if (!fitsAMarker(jpeg::kXmpSignature, metadata.xmp.size())) left.xmp = metadata.xmp;
        return left;
    }

    void begin(const PictureFormat& format, const Metadata& metadata, const FrameTiming&) override {
        if (format.width > JPEG_MAX_DIMENSION || format.height > JPEG_MAX_DIMENSION)
            throw Error(Problem::TooLargeForFormat, {}, 0,
                        {format.width, format.height, JPEG_MAX_DIMENSION, JPEG_MAX_DIMENSION});
        const Resolution r = format.resolution;
        call([&] {
            info_.image_width = JDIMENSION(format.width);
            info_.image_height = JDIMENSION(format.height);
            info_.input_components = 3;
            info_.in_color_space = JCS_EXT_BGR;
            jpeg_set_defaults(&info_);
            jpeg_set_quality(&info_, quality_, TRUE);
            info_.optimize_coding = coefficientBytes(format.width, format.height, sampling_) <=
                                    kOptimisedCoefficientBytes;
            info_.comp_info[0].h_samp_factor = lumaFactors(sampling_).first;
            info_.comp_info[0].v_samp_factor = lumaFactors(sampling_).second;
            if (r.xPixelsPerMetre > 0 && r.yPixelsPerMetre > 0) setDensity(r);
            jpeg_start_compress(&info_, TRUE);
        });
        writeMarker(jpeg::kExifSignature, metadata.exif.data(), metadata.exif.size());
        writeMarker(jpeg::kXmpSignature, reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
                    metadata.xmp.size());
        writeMarker(jpeg::kPhotoshopSignature, metadata.photoshopRecords.data(),
                    metadata.photoshopRecords.size(), JPEG_APP0 + 13);
        for (const std::string& comment : metadata.jpegComments)
            writeMarker({}, reinterpret_cast<const std::uint8_t*>(comment.data()), comment.size(),
                        JPEG_COM);
        stride_ = format.bytesPerRow();
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        for (std::size_t r = 0; r < count; ++r) {
            JSAMPROW row = const_cast<JSAMPROW>(first + r * stride_);
            call([&] { jpeg_write_scanlines(&info_, &row, 1); });
        }
    }

    void finish() override {
        call([&] { jpeg_finish_compress(&info_); });
    }

  private:
    template <typename F>
    void call(F f) {
        if (setjmp(errors_.jump) != 0) {
            if (destination_.failure) std::rethrow_exception(destination_.failure);
            if (info_.err->msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
            throw Error(Problem::EncoderFailed);
        }
        f();
    }

    // JFIF's density in dots an inch where the resolution is a whole number of them (as a
    // file given in inches is: 300 dpi stays 300, not 118 a centimetre), else a centimetre.
    void setDensity(const Resolution& r) {
        auto wholeInches = [](std::int32_t perMetre) {
            const long perInch = std::lround(perMetre * 0.0254);
            return std::lround(perInch / 0.0254) == perMetre ? perInch : 0L;
        };
        const long xInches = wholeInches(r.xPixelsPerMetre),
                   yInches = wholeInches(r.yPixelsPerMetre);
        const bool inches = xInches > 0 && yInches > 0;
        info_.density_unit = inches ? 1 : 2;
        const long x = inches ? xInches : std::lround(r.xPixelsPerMetre / 100.0);
        const long y = inches ? yInches : std::lround(r.yPixelsPerMetre / 100.0);
        info_.X_density = UINT16(std::clamp(x, 1L, 65535L));
        info_.Y_density = UINT16(std::clamp(y, 1L, 65535L));
    }

    static bool fitsAMarker(std::string_view signature, std::size_t size) {
        return signature.size() + size <= kMarkerBytes;
    }
    // A marker (APP1 unless said) of the signature and data; none for no data or more than a
    // marker holds.
    void writeMarker(std::string_view signature, const std::uint8_t* data, std::size_t size,
                     int code = JPEG_APP0 + 1) {
        if (size == 0 || !fitsAMarker(signature, size)) return;
        marker_.assign(signature.begin(), signature.end());
        marker_.insert(marker_.end(), data, data + size);
        call([&] { jpeg_write_marker(&info_, code, marker_.data(), unsigned(marker_.size())); });
    }

    int quality_;
    ChromaSampling sampling_;
    jpeg::ErrorManager errors_;
    Scoped<jpeg_compress_struct, jpeg_destroy_compress> state_;
    jpeg_compress_struct& info_ = state_.object;
    Destination destination_;
    std::vector<JOCTET> marker_;
    std::size_t stride_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> makeJpegSink(ByteSink& out, int quality,
                                      std::optional<ChromaSampling> sampling) {
    return std::make_unique<JpegSink>(out, quality, sampling);
}

}  // namespace velmiro
