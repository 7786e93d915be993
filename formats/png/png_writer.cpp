// SPDX-License-Identifier: MIT
// PNG files: libpng writes the chunks before the pixels; the pixels are filtered and
// deflated here in bands on every processor, as one zlib stream in IDAT chunks. As in reading,
// libpng's errors are longjmps caught in call(); a write error of the output is kept and
// thrown again from there.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "base/error.h"
#include "formats/deflate/band_deflate.h"
#include "formats/png/png_filter.h"
#include "formats/png/png_handles.h"
#include "formats/png/png_palette_file.h"
#include "formats/png/png_rows.h"
#include "formats/raster/row_layouts.h"

namespace velmiro {
namespace {

// Pictures reach the file in one of two ways. The first is begin(), then writeRows() and finish(),
// which filter and deflate the given rows. The second is copyWithColours() alone, which rewrites
// the chunks before the pixels and then copies a palette file's own IDAT chunks. In both, libpng
// writes only the chunks before the pixels, and IEND is made by writeChunk().
class PngSink : public RowSink {
  public:
    PngSink(ByteSink& out, int level, unsigned threads)
        : out_(out),
          level_(level),
          threads_(threads),
          handles_(this, onError, onWarning),
          png_(handles_.png),
          info_(handles_.info) {
        // Run through call(), so a libpng failure while setting up leaves the constructor as an
        // Error.
        call([&] {
            png_set_write_fn(png_, this, onWrite, nullptr);
            // A PNG holds 2^31 - 1 pixels a side; libpng's own default stops at a million.
            png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
            // The pixels don't go through libpng; startPixels() hands level_ to the band deflater
            // as well.
            png_set_compression_level(png_, level);
        });
    }

    // An indexed format keeps its depth and palette; any other becomes 8- or 16-bit samples, three
    // or four a pixel, with no palette or palette opacities.
    PictureFormat accepted(const PictureFormat& format) const override {
        PictureFormat result = format;
        if (format.isIndexed()) {
            // An empty palette is given one entry (value 0), so the PLTE chunk writeInfo() makes
            // has at least one.
            if (result.palette.empty()) result.palette.push_back(0);
            return result;
        }
        result.paletteAlpha.clear();
        result.palette.clear();
        result.masks = {};
        // Wide samples stay wide: a 16-bit colour picture is written at depth 16, 48 or 64 bits a
        // pixel.
        if (format.hasWideSamples())
            result.bitsPerPixel = format.hasAlpha ? 64 : 48;
        else
            result.bitsPerPixel = format.hasAlpha ? 32 : 24;
        // Only the 32-bit layout carries masks; 24, 48 and 64 are left with none.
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
        // Always without interlacing, since the rows arrive top to bottom and are deflated as they
        // come.
        writeInfo(format, metadata, PNG_INTERLACE_NONE);
        startPixels(format, format.isIndexed() || format.bitsPerPixel < 8);
    }

    // The chunks before the pixels as begin() writes them, the new palette among them, then
    // the file's own IDAT chunks (interlaced or not, as they are).
    bool copyWithColours(PaletteFile& file, const ColourTableChange& change,
                         const Metadata& metadata) override {
        // Only a palette file read as PNG can be copied this way, and only before begin() has
        // written a header, since writeInfo() sets begun_.
        auto* png = dynamic_cast<PngPaletteFile*>(&file);
        if (!png || begun_) return false;
        PictureFormat format = png->pictureFormat();
        // The change works on the local copy of the format, so the source file's own format object
        // is left as it was.
        change(format.palette);
        // The header names the file's own interlacing, since its IDAT data is copied as it stands.
        writeInfo(accepted(format), metadata,
                  png->interlaced() ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
        png->copyImageData(out_);
        // libpng is never asked to end the file, so IEND is written by hand here as in finish().
        writeChunk("IEND", {});
        return true;
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        for (std::size_t r = 0; r < count; ++r) {
            // An empty input is a new band, which starts with the row before it so that the
            // filters of its first row have a row above to look at.
            std::vector<std::uint8_t>& band = deflate_->nextInput();
            if (band.empty()) band.assign(previousRow_.begin(), previousRow_.end());
            const std::uint8_t* row = first + r * stride_;
            band.insert(band.end(), row, row + rowBytes_);
            ++rowsGiven_;
            // A full band keeps its last row to start the next band; the flag passed to submit()
            // is true only for the band holding the picture's last row.
            if (++rowsInBand_ == rowsPerBand_) {
                previousRow_.assign(row, row + rowBytes_);
                rowsInBand_ = 0;
                deflate_->submit(rowsGiven_ == height_);
            }
        }
    }

    // deflate_ is made by begin(), so finish() needs begin() to have run first.
    void finish() override {
        deflate_->finish();
        writeChunk("IEND", {});
    }

  private:
    // The chunks before the pixels: the header, the palette, the resolution and metadata.
    void writeInfo(const PictureFormat& format, const Metadata& metadata, int interlace) {
        begun_ = true;
        const bool indexed = format.isIndexed();
        // An indexed picture's depth is its bits per pixel; colour is written at 8 or 16 bits a
        // sample.
        const int depth = indexed ? format.bitsPerPixel : format.hasWideSamples() ? 16 : 8;
        const int type = indexed           ? PNG_COLOR_TYPE_PALETTE
                         : format.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA
                                           : PNG_COLOR_TYPE_RGB;
        // Everything libpng is given is made first: its longjmps would skip destructors.
        const std::size_t count =
            indexed ? std::min<std::size_t>(format.palette.size(), std::size_t{1} << depth) : 0;
        // count is the palette cut to what the depth can index: 20 entries at 4 bits give 16, and
        // a colour picture gets none.
        std::vector<png_color> entries(count);
        for (std::size_t i = 0; i < count; ++i)
            entries[i] = {png_byte(redOf(format.palette[i])), png_byte(greenOf(format.palette[i])),
                          png_byte(blueOf(format.palette[i]))};
        // Opacities beyond the written entries are dropped too; none at all means no tRNS chunk.
        const int opacities = int(std::min(format.paletteAlpha.size(), count));
        const std::vector<png_text> texts = textsOf(metadata);
        // Made even when unused, outside call(), for the same reason as the palette entries.
        png_time time{};
        if (metadata.pngTime.size() == 7) {
            const auto& t = metadata.pngTime;
            // The seven bytes are the year big-endian, then month, day, hour, minute and second,
            // in png_time's order.
            time = {png_uint_16(t[0] << 8 | t[1]), t[2], t[3], t[4], t[5], t[6]};
        }
        const Resolution r = format.resolution;
        call([&] {
            png_set_IHDR(png_, info_, png_uint_32(format.width), png_uint_32(format.height), depth,
                         type, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            if (indexed) {
                png_set_PLTE(png_, info_, entries.data(), int(count));
                if (opacities > 0)
                    png_set_tRNS(png_, info_, format.paletteAlpha.data(), opacities, nullptr);
            }
            // A resolution is written only when both axes are known.
            if (r.xPixelsPerMetre > 0 && r.yPixelsPerMetre > 0)
                png_set_pHYs(png_, info_, png_uint_32(r.xPixelsPerMetre),
                             png_uint_32(r.yPixelsPerMetre), PNG_RESOLUTION_METER);
            if (!metadata.exif.empty())
                png_set_eXIf_1(png_, info_, png_uint_32(metadata.exif.size()),
                               const_cast<png_bytep>(metadata.exif.data()));
            if (!texts.empty()) png_set_text(png_, info_, texts.data(), int(texts.size()));
            if (metadata.pngTime.size() == 7) png_set_tIME(png_, info_, &time);
            // png_write_info writes every chunk set so far; libpng writes nothing after it.
            png_write_info(png_, info_);
        });
    }

    // Each band's deflate input is the row before it (zeros before the first) and its own
    // rows, a few hundred kilobytes.
    static constexpr std::size_t kBandBytes = std::size_t{1} << 18;

    void startPixels(const PictureFormat& format, bool indexedOrNarrow) {
        stride_ = format.bytesPerRow();
        rowBytes_ = pixelBytesPerRow(format.width, format.bitsPerPixel);
        height_ = std::size_t(format.height);
        // Each row is counted with its filter byte: 3000 bytes a row give 262144 / 3001 = 87 rows,
        // and a row wider than a band still makes a band of one.
        rowsPerBand_ = std::max<std::size_t>(1, kBandBytes / (rowBytes_ + 1));
        previousRow_.assign(rowBytes_, 0);
        const unsigned filters = png::defaultFilters(indexedOrNarrow, std::uint32_t(format.width),
                                                     std::uint32_t(format.height));
        // With any filter in use, zlib is told its input is filtered data.
        const int strategy = filters == png::kNone ? Z_DEFAULT_STRATEGY : Z_FILTERED;
        // Copied so that the filter lambda captures values only and reads none of the sink's
        // members.
        const std::size_t rowBytes = rowBytes_;
        const std::size_t pixelBytes = std::max(1, format.bitsPerPixel / 8);
        const int bits = format.bitsPerPixel;
        const bool colour = !format.isIndexed();
        // threadsFor is given the band count, rounded up (1000 rows at 87 a band are 12 bands),
        // along with the threads asked for.
        deflate_ = std::make_unique<BandDeflate>(
            BandDeflate::Settings{
                level_, strategy,
                BandDeflate::threadsFor((height_ + rowsPerBand_ - 1) / rowsPerBand_, threads_)},
            [=](std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& prepared) {
                filterBand(input, prepared, rowBytes, pixelBytes, bits, colour, filters);
            },
            [this](std::span<const std::uint8_t> compressed) { writeChunk("IDAT", compressed); });
    }

    // Rows in PNG's order of samples: red first, 16-bit samples big-endian.
    static void toFileOrder(const std::uint8_t* row, std::size_t size, int bits, bool colour,
                            std::uint8_t* out) {
        // Indexed rows are copied as they are.
        if (!colour) {
            std::copy(row, row + size, out);
        } else if (bits <= 32) {
            const std::size_t step = std::size_t(bits / 8);
            for (std::size_t i = 0; i + step <= size; i += step) {
                out[i] = row[i + 2];
                out[i + 1] = row[i + 1];
                out[i + 2] = row[i];
                if (step == 4) out[i + 3] = row[i + 3];
            }
        } else {
            const std::size_t step = std::size_t(bits / 8);
            for (std::size_t i = 0; i + step <= size; i += step) {
                // A 16-bit colour pixel has red at byte 4, green at 2, blue at 0 and alpha at 6.
                // Each sample is read in the machine's own order and written high byte first.
                const std::size_t from[4] = {4, 2, 0, 6};
                for (std::size_t s = 0; s < step / 2; ++s) {
                    std::uint16_t v;
                    std::memcpy(&v, row + i + from[s], 2);
                    out[i + 2 * s] = std::uint8_t(v >> 8);
                    out[i + 2 * s + 1] = std::uint8_t(v);
                }
            }
        }
    }

    // A band's input (the row before, then its rows) filtered, row by row.
    static void filterBand(const std::vector<std::uint8_t>& input,
                           std::vector<std::uint8_t>& prepared, std::size_t rowBytes,
                           std::size_t pixelBytes, int bits, bool colour, unsigned filters) {
        // An input shorter than one row holds nothing to filter and leaves prepared as it was.
        if (input.size() < rowBytes) return;
        // The first row is the row before, so a band of 87 rows has 88 rows of input.
        const std::size_t rows = input.size() / rowBytes - 1;
        // Room for the filter-type byte PNG puts ahead of each row, and one row to spare.
        prepared.reserve(rows * (rowBytes + 1) + rowBytes + 1);
        std::vector<std::uint8_t> previous(rowBytes), current(rowBytes);
        // The row before is put in file order too, so each filter compares samples laid out alike.
        toFileOrder(input.data(), rowBytes, bits, colour, previous.data());
        for (std::size_t r = 1; r <= rows; ++r) {
            toFileOrder(input.data() + r * rowBytes, rowBytes, bits, colour, current.data());
            png::appendFiltered(current, previous, pixelBytes, filters, prepared);
            // The row just filtered becomes the row above the next.
            previous.swap(current);
        }
    }

    void writeChunk(const char (&type)[5], std::span<const std::uint8_t> data) {
        // A chunk is its length big-endian, its four-letter type, its data, then a CRC-32 over the
        // type and data.
        const std::uint32_t size = std::uint32_t(data.size());
        const std::uint8_t head[8] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                                      std::uint8_t(size >> 8),  std::uint8_t(size),
                                      std::uint8_t(type[0]),    std::uint8_t(type[1]),
                                      std::uint8_t(type[2]),    std::uint8_t(type[3])};
        uLong crc = crc32(0, head + 4, 4);
        // (Given no bytes at all, zlib would answer with its starting value.)
        if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
        const std::uint8_t tail[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                      std::uint8_t(crc >> 8), std::uint8_t(crc)};
        out_.write(head);
        out_.write(data);
        out_.write(tail);
    }

    // The text chunks: XMP's iTXt, then the file's own texts as they were. They point into
    // `metadata`, which outlives them.
    static std::vector<png_text> textsOf(const Metadata& metadata) {
        std::vector<png_text> texts;
        // The pointer returned is good only until the next push_back may move the vector, so it is
        // used at once.
        auto add = [&](const char* key, const std::string& text, int compression) {
            png_text t{};
            t.compression = compression;
            t.key = const_cast<png_charp>(key);
            // The iTXt kinds are numbered from PNG_ITXT_COMPRESSION_NONE up and give their size in
            // itxt_length; tEXt and zTXt ones give it in text_length.
            t.text = const_cast<png_charp>(text.c_str());
            (compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length) =
                text.size();
            texts.push_back(t);
            return &texts.back();
        };
        // XMP goes first, uncompressed, under its standard iTXt keyword.
        if (!metadata.xmp.empty())
            add("XML:com.adobe.xmp", metadata.xmp, PNG_ITXT_COMPRESSION_NONE);
        for (const Metadata::PngText& kept : metadata.pngTexts) {
            const int compression =
                kept.international
                    ? (kept.compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE)
                    : (kept.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE);
            png_text* t = add(kept.keyword.c_str(), kept.text, compression);
            // Only iTXt chunks carry a language tag and a translated keyword.
            if (kept.international) {
                t->lang = const_cast<png_charp>(kept.language.c_str());
                t->lang_key = const_cast<png_charp>(kept.translatedKeyword.c_str());
            }
        }
        return texts;
    }

    template <typename F>
    void call(F f) {
        // setjmp sits in call()'s own frame, which stays live while f runs, so libpng's longjmp
        // lands here and turns into a C++ exception.
        if (setjmp(png_jmpbuf(png_)) != 0) {
            // A failure of out_ is thrown again as it was, not as EncoderFailed.
            if (writeFailure_) std::rethrow_exception(writeFailure_);
            throw Error(Problem::EncoderFailed);
        }
        f();
    }

    static void onWrite(png_structp png, png_bytep data, png_size_t size) {
        auto* self = static_cast<PngSink*>(png_get_io_ptr(png));
        // An exception must not cross libpng's C frames, so it is kept, and png_error makes libpng
        // fail back to call().
        try {
            self->out_.write({data, size});
        } catch (...) {
            self->writeFailure_ = std::current_exception();
            png_error(png, "write failed");
        }
    }
    // Every libpng error goes back to call()'s setjmp with 1.
    [[noreturn]] static void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void onWarning(png_structp, png_const_charp) {}

    ByteSink& out_;
    int level_;
    unsigned threads_;
    // Members are made in the order declared, so handles_ must stay ahead of png_ and info_, which
    // copy its handles.
    png::Handles<true> handles_;
    png_structp png_;
    png_infop info_;
    std::exception_ptr writeFailure_;
    bool begun_ = false;
    // stride_ is a given row's bytes with padding, rowBytes_ only its pixels'; bands hold
    // rowBytes_ bytes a row.
    std::size_t stride_ = 0, rowBytes_ = 0, height_ = 0;
    // rowsGiven_ counts rows across all bands, so the band holding row height_ is marked last.
    std::size_t rowsPerBand_ = 1, rowsInBand_ = 0, rowsGiven_ = 0;
    std::vector<std::uint8_t> previousRow_;
    std::unique_ptr<BandDeflate> deflate_;
};

}  // namespace

std::unique_ptr<RowSink> makePngSink(ByteSink& out, int compressionLevel, unsigned threads) {
    return std::make_unique<PngSink>(out, compressionLevel, threads);
}

}  // namespace velmiro
