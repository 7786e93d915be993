// SPDX-License-Identifier: MIT
// PNG files written by libpng a row at a time. As in reading, libpng's errors are longjmps
// caught in call(); a write error of the output is kept and thrown again from there.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <exception>
#include <new>
#include <vector>

#include "base/error.h"
#include "formats/png/png_handles.h"
#include "formats/png/png_rows.h"

namespace velmiro {
namespace {

class PngSink : public RowSink {
  public:
    PngSink(ByteSink& out, int level)
        : out_(out), handles_(this, onError, onWarning), png_(handles_.png), info_(handles_.info) {
        call([&] {
            png_set_write_fn(png_, this, onWrite, nullptr);
            // A PNG holds 2^31 - 1 pixels a side; libpng's own default stops at a million.
            png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
            png_set_compression_level(png_, level);
        });
    }

    PictureFormat accepted(const PictureFormat& format) const override {
        PictureFormat result = format;
        if (format.isIndexed()) {
            if (result.palette.empty()) result.palette.push_back(0);
            return result;
        }
        result.paletteAlpha.clear();
        result.palette.clear();
        result.masks = {};
        if (format.hasWideSamples())
            result.bitsPerPixel = format.hasAlpha ? 64 : 48;
        else
            result.bitsPerPixel = format.hasAlpha ? 32 : 24;
        if (result.bitsPerPixel == 32) result.masks = kAlphaMasks32;
        return result;
    }

    // JPEG's comments and Photoshop records have no place in a PNG.
    Metadata leftOut(const Metadata& metadata) const override {
        Metadata left;
        left.jpegComments = metadata.jpegComments;
        left.photoshopRecords = metadata.photoshopRecords;
        return left;
    }

    void begin(const PictureFormat& format, const Metadata& metadata, const FrameTiming&) override {
        const bool indexed = format.isIndexed();
        const int depth = indexed ? format.bitsPerPixel : format.hasWideSamples() ? 16 : 8;
        const int type = indexed           ? PNG_COLOR_TYPE_PALETTE
                         : format.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA
                                           : PNG_COLOR_TYPE_RGB;
        // Everything libpng is given is made first: its longjmps would skip destructors.
        const std::size_t count =
            indexed ? std::min<std::size_t>(format.palette.size(), std::size_t{1} << depth) : 0;
        std::vector<png_color> entries(count);
        for (std::size_t i = 0; i < count; ++i)
            entries[i] = {png_byte(redOf(format.palette[i])), png_byte(greenOf(format.palette[i])),
                          png_byte(blueOf(format.palette[i]))};
        const int opacities = int(std::min(format.paletteAlpha.size(), count));
        const std::vector<png_text> texts = textsOf(metadata);
        png_time time{};
        if (metadata.pngTime.size() == 7) {
            const auto& t = metadata.pngTime;
            time = {png_uint_16(t[0] << 8 | t[1]), t[2], t[3], t[4], t[5], t[6]};
        }
        const Resolution r = format.resolution;
        call([&] {
            png_set_IHDR(png_, info_, png_uint_32(format.width), png_uint_32(format.height), depth,
                         type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            if (indexed) {
                png_set_PLTE(png_, info_, entries.data(), int(count));
                if (opacities > 0)
                    png_set_tRNS(png_, info_, format.paletteAlpha.data(), opacities, nullptr);
            }
            if (r.xPixelsPerMetre > 0 && r.yPixelsPerMetre > 0)
                png_set_pHYs(png_, info_, png_uint_32(r.xPixelsPerMetre),
                             png_uint_32(r.yPixelsPerMetre), PNG_RESOLUTION_METER);
            if (!metadata.exif.empty())
                png_set_eXIf_1(png_, info_, png_uint_32(metadata.exif.size()),
                               const_cast<png_bytep>(metadata.exif.data()));
            if (!texts.empty()) png_set_text(png_, info_, texts.data(), int(texts.size()));
            if (metadata.pngTime.size() == 7) png_set_tIME(png_, info_, &time);
            png_write_info(png_, info_);
            if (!indexed) png_set_bgr(png_);
            // 16-bit samples in the machine's byte order: PNG keeps them big-endian.
            if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png_);
        });
        stride_ = format.bytesPerRow();
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        for (std::size_t r = 0; r < count; ++r) {
            png_const_bytep row = first + r * stride_;
            call([&] { png_write_row(png_, row); });
        }
    }

    void finish() override {
        // Everything was written before the pixels: with the info struct, libpng would write
        // the eXIf chunk a second time after them.
        call([&] { png_write_end(png_, nullptr); });
    }

  private:
    // The text chunks: XMP's iTXt, then the file's own texts as they were. They point into
    // `metadata`, which outlives them.
    static std::vector<png_text> textsOf(const Metadata& metadata) {
        std::vector<png_text> texts;
        auto add = [&](const char* key, const std::string& text, int compression) {
            png_text t{};
            t.compression = compression;
            t.key = const_cast<png_charp>(key);
            t.text = const_cast<png_charp>(text.c_str());
            (compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length) =
                text.size();
            texts.push_back(t);
            return &texts.back();
        };
        if (!metadata.xmp.empty())
            add("XML:com.adobe.xmp", metadata.xmp, PNG_ITXT_COMPRESSION_NONE);
        for (const Metadata::PngText& kept : metadata.pngTexts) {
            const int compression =
                kept.international
                    ? (kept.compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE)
                    : (kept.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE);
            png_text* t = add(kept.keyword.c_str(), kept.text, compression);
            if (kept.international) {
                t->lang = const_cast<png_charp>(kept.language.c_str());
                t->lang_key = const_cast<png_charp>(kept.translatedKeyword.c_str());
            }
        }
        return texts;
    }

    template <typename F>
    void call(F f) {
        if (setjmp(png_jmpbuf(png_)) != 0) {
            if (writeFailure_) std::rethrow_exception(writeFailure_);
            throw Error(Problem::EncoderFailed);
        }
        f();
    }

    static void onWrite(png_structp png, png_bytep data, png_size_t size) {
        auto* self = static_cast<PngSink*>(png_get_io_ptr(png));
        try {
            self->out_.write({data, size});
        } catch (...) {
            self->writeFailure_ = std::current_exception();
            png_error(png, "write failed");
        }
    }
    [[noreturn]] static void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void onWarning(png_structp, png_const_charp) {}

    ByteSink& out_;
    png::Handles<true> handles_;
    png_structp png_;
    png_infop info_;
    std::exception_ptr writeFailure_;
    std::size_t stride_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> makePngSink(ByteSink& out, int compressionLevel) {
    return std::make_unique<PngSink>(out, compressionLevel);
}

}  // namespace velmiro
