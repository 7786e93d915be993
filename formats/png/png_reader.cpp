// SPDX-License-Identifier: MIT
// PNG files read by libpng's row interface, so that a picture's rows pass through a band at a
// time. libpng reports errors by longjmp: every call into it goes through call(), whose frame
// holds the jump's target, and nothing with a destructor lives between the two.
#include <libdeflate.h>
#include <png.h>

#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/budget.h"
#include "base/error.h"
#include "base/memory_left.h"
#include "formats/colour/colour_transform.h"
#include "formats/png/chunk_trail.h"
#include "formats/png/png_handles.h"
#include "formats/png/png_palette_file.h"
#include "formats/png/png_rows.h"
#include "formats/raster/byte_source.h"

namespace velmiro {
namespace {

// PNG's numbers, most significant byte first.
std::uint32_t loadBigEndian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void storeBigEndian(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(value >> (24 - 8 * i));
}

// The most a text or profile chunk may take: far more than any real one.
constexpr png_alloc_size_t kChunkLimit = png_alloc_size_t{16} << 20;

class PngSource : public RowSource, PngPaletteFile {
  public:
    template <typename... From>
    explicit PngSource(From&&... from)
        : bytes_(std::forward<From>(from)...),
          handles_(this, onError, onWarning),
          png_(handles_.png),
          info_(handles_.info) {
        call([this] {
            png_set_read_fn(png_, this, onRead);
            png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
            // As libpng, browsers and other image tools do, a fault in an ancillary chunk
            // (a second gAMA, a bad cHRM or tIME, a known wrong sRGB profile) drops that chunk
            // with a warning; a checksum that fails stays an error in every chunk.
            png_set_benign_errors(png_, 1);
            png_set_crc_action(png_, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
            png_set_chunk_malloc_max(png_, kChunkLimit);
            // libpng 1.6.39 doesn't know cICP: it is kept for readColourCodes.
            static const png_byte cicp[] = {'c', 'I', 'C', 'P', '\0'};
            png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, cicp, 1);
            png_read_info(png_, info_);
        });
        readHeader();
    }
    const PictureFormat& format() const override { return format_; }
    const Metadata& metadata() const override { return metadata_; }
    PaletteFile* paletteFile() override {
        const bool atFirstChunk = firstChunkLeft_ >= 4;  // its checksum at least
        return format_.isIndexed() && atFirstChunk && next_ == 0 && !copied_ ? this : nullptr;
    }

    void readRows(std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        if (passes_ > 1) {
            if (whole_.empty()) readWhole();
            std::memcpy(first, whole_.data() + next_ * stride, count * stride);
        } else {
            for (std::size_t r = 0; r < count; ++r) {
                png_bytep row = first + r * stride;
                call([&] { png_read_row(png_, row, nullptr); });
                padRow(row);
            }
            if (transform_) transform_->apply(first, stride, count);
        }
        next_ += count;
    }

  private:
    template <typename F>
    void call(F f) {
        if (setjmp(png_jmpbuf(png_)) != 0) {
            if (readFailed_) throw Error(Problem::ReadError);
            if (checksumFailed_) throw Error(Problem::InvalidPicture);
            if (stoppedAfterRows_) return;
            throw Error(Problem::InvalidPicture);
        }
        f();
    }

    static void onRead(png_structp png, png_bytep to, png_size_t size) {
        auto* self = static_cast<PngSource*>(png_get_io_ptr(png));
        // The last row is whole: what libpng would read now is data the picture has no room
        // for (a stream of extra compressed rows costs time and changes nothing) and the
        // chunks after it. Reading ends here.
        // The chunk the rows end in is read to its end and its checksum checked all the same.
        if (self->lastRowDone_) {
            self->finishChunk();
            self->stoppedAfterRows_ = true;
            png_longjmp(png, 1);
        }
        if (!self->readFollowed(to, size)) png_error(png, "file ends early");
    }

    bool readFollowed(std::uint8_t* to, std::size_t size) {
        std::size_t got = 0;
        try {
            got = readInput(to, size);
        } catch (...) {
        }
        trail_.follow(to, got);
        readFailed_ = got < size;
        return !readFailed_;
    }

    // The file's bytes for libpng: those held, then the input's.
    std::size_t readInput(std::uint8_t* to, std::size_t size) {
        std::size_t got = 0;
        if (heldAt_ < held_.size()) {
            got = std::min(size, held_.size() - heldAt_);
            std::memcpy(to, held_.data() + heldAt_, got);
            heldAt_ += got;
        } else {
            readAhead(size);
        }
        return got + (got < size ? fromInput(to + got, size - got) : 0);
    }

    // libpng reads a chunk's fields a few bytes a call (a palette three at a time): the rest of
    // a small chunk, its checksum too, is read from the input at once instead, and no further.
    void readAhead(std::size_t size) {
        const std::uint64_t left = trail_.left();
        if (aheadAt_ < ahead_.size() || size >= left || left > kReadAhead) return;
        ahead_.resize(std::size_t(left));
        aheadAt_ = 0;
        ahead_.resize(bytes_.read(ahead_.data(), ahead_.size()));
    }
    static constexpr std::size_t kReadAhead = 64 * 1024;

    // The input's bytes: those read ahead, then the rest.
    std::size_t fromInput(std::uint8_t* to, std::size_t size) {
        std::size_t got = 0;
        if (aheadAt_ < ahead_.size()) {
            got = std::min(size, ahead_.size() - aheadAt_);
            std::memcpy(to, ahead_.data() + aheadAt_, got);
            aheadAt_ += got;
        }
        return got + (got < size ? bytes_.read(to + got, size - got) : 0);
    }

    const PictureFormat& pictureFormat() const override { return format_; }
    bool interlaced() const override { return passes_ > 1; }

    void copyImageData(ByteSink& out) override {
        if (!holding_) copied_ = true;  // a stream is copied once
        std::size_t at = 0;
        walkImageData(
            [&](std::uint8_t* to, std::size_t size) {
                if (!holding_) return fromInput(to, size);
                const std::size_t got = std::min(size, held_.size() - at);
                std::memcpy(to, held_.data() + at, got);
                at += got;
                return got;
            },
            &out);
    }

    // The IDAT chunks, and the header after them, are read into memory; the rows are then
    // read from there.
    void hold() override {
        if (holding_) return;
        ByteBuffer held;
        walkImageData(
            [&](std::uint8_t* to, std::size_t size) {
                const std::size_t got = fromInput(to, size);
                held.insert(held.end(), to, to + got);
                return got;
            },
            nullptr);
        held_ = std::move(held);
        holding_ = true;
    }

    // Reads the IDAT chunks from the first one's data on, `read` giving the file's bytes, and
    // writes them into `out` where there is one.
    template <typename Read>
    void walkImageData(Read read, ByteSink* out) {
        // While copying, the input's faults are the input's, not the output's.
        auto fail = [&](Problem problem) {
            if (out) throw PaletteFileReadFailure{Error(problem)};
            throw Error(problem);
        };
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        std::uint64_t left = firstChunkLeft_;
        std::uint8_t head[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
        storeBigEndian(head, std::uint32_t(left - 4));
        for (;;) {
            std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
            if (out) out->write(head);
            for (std::uint64_t data = left - 4; data > 0;) {
                const std::size_t size = std::min<std::uint64_t>(data, buffer.size());
                if (read(buffer.data(), size) != size) fail(Problem::ReadError);
                crc = libdeflate_crc32(crc, buffer.data(), size);
                if (out) out->write({buffer.data(), size});
                data -= size;
            }
            std::uint8_t stored[4];
            if (read(stored, 4) != 4) fail(Problem::ReadError);
            if (loadBigEndian(stored) != crc) fail(Problem::InvalidPicture);
            if (out) out->write(stored);
            // The pixels end with the last IDAT chunk, as reading them ends there.
            if (read(head, 8) != 8 || std::memcmp(head + 4, "IDAT", 4) != 0) return;
            left = std::uint64_t{loadBigEndian(head)} + 4;
        }
    }

    void finishChunk() {
        std::uint8_t buffer[4096];
        for (std::uint64_t left = trail_.left(); left > 0; left = trail_.left())
            if (!readFollowed(buffer, std::min<std::uint64_t>(left, sizeof buffer))) return;
        checksumFailed_ = !trail_.checksumsHold();
    }
    // Called for each row once it is decoded, before it is handed over.
    static void onRowDecoded(png_structp png, png_row_infop, png_bytep) {
        auto* self = static_cast<PngSource*>(png_get_io_ptr(png));
        if (png_get_current_row_number(png) + 1 == png_uint_32(self->format_.height))
            self->lastRowDone_ = true;
    }
    [[noreturn]] static void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    // A warning is about a chunk libpng passed over; the picture itself is whole.
    static void onWarning(png_structp, png_const_charp) {}

    void readHeader() {
        png_uint_32 width = 0, height = 0;
        int depth = 0, colourType = 0, interlace = 0;
        call([&] {
            png_get_IHDR(png_, info_, &width, &height, &depth, &colourType, &interlace, nullptr,
                         nullptr);
        });
        PixelBudget().spend(width, height);
        format_.width = static_cast<int>(width);
        format_.height = static_cast<int>(height);
        readProfileAndMetadata(colourType);
        const bool alpha = setUpTransforms(depth, colourType);
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            format_.bitsPerPixel = depth;
            readPalette();
        } else {
            format_.hasAlpha = alpha;
            format_.bitsPerPixel = (depth == 16 ? 16 : 8) * (alpha ? 4 : 3);
            if (format_.bitsPerPixel == 32) format_.masks = kAlphaMasks32;
        }
        readResolution();
        if (transform_) transform_->setFormat(format_);
        // An interlaced picture is decoded whole when its rows are first read (a copy with a
        // new palette needs none of it), and refused now where it can't be held.
        if (passes_ > 1 && !fitsInMemory(format_.pixelBytes())) throw std::bad_alloc();
        // The first IDAT chunk's data is next: its header is read.
        firstChunkLeft_ = trail_.left();
    }

    // Asks libpng for rows as they are held here: BGR(A) samples, 16-bit ones in the machine's
    // byte order, or palette indices. Returns whether the rows have alpha.
    bool setUpTransforms(int depth, int colourType) {
        const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
        bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
        call([&] {
            if (!palette) {
                if (png_get_valid(png_, info_, PNG_INFO_tRNS)) {
                    png_set_tRNS_to_alpha(png_);
                    alpha = true;
                }
                if (!(colourType & PNG_COLOR_MASK_COLOR)) {
                    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
                    png_set_gray_to_rgb(png_);
                }
                png_set_bgr(png_);
                // 16-bit samples in the machine's byte order: PNG keeps them big-endian.
                if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png_);
            }
            // Colours brought to sRGB by the file's gamma, unless a profile or code points say
            // more or the file says it is sRGB; a palette's entries are corrected in place of
            // the rows.
            if (!transform_ && !described_ && !png_get_valid(png_, info_, PNG_INFO_sRGB))
                png_set_alpha_mode(png_, PNG_ALPHA_PNG, PNG_GAMMA_sRGB);
            passes_ = png_set_interlace_handling(png_);
            if (passes_ == 1) png_set_read_user_transform_fn(png_, onRowDecoded);
            png_read_update_info(png_, info_);
        });
        return alpha;
    }

    // The palette, as libpng's update left it, and its opacities; a profile is applied to the
    // entries, which are all the colours the rows have.
    void readPalette() {
        png_colorp entries = nullptr;
        int count = 0;
        call([&] { png_get_PLTE(png_, info_, &entries, &count); });
        for (int i = 0; i < count; ++i)
            format_.palette.push_back(
                colourValue(entries[i].red, entries[i].green, entries[i].blue));
        png_bytep opacity = nullptr;
        int opacities = 0;
        call([&] {
            if (png_get_valid(png_, info_, PNG_INFO_tRNS))
                png_get_tRNS(png_, info_, &opacity, &opacities, nullptr);
        });
        format_.paletteAlpha.assign(opacity, opacity + opacities);
        if (transform_) transform_->applyToPalette(format_.palette);
        transform_.reset();
    }

    void readResolution() {
        png_uint_32 xDensity = 0, yDensity = 0;
        int unit = 0;
        call([&] { png_get_pHYs(png_, info_, &xDensity, &yDensity, &unit); });
        if (unit == PNG_RESOLUTION_METER && xDensity <= 0x7FFFFFFF && yDensity <= 0x7FFFFFFF)
            format_.resolution = {static_cast<std::int32_t>(xDensity),
                                  static_cast<std::int32_t>(yDensity)};
    }

    void readProfileAndMetadata(int colourType) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileSize = 0;
        call([&] {
            if (png_get_valid(png_, info_, PNG_INFO_iCCP))
                png_get_iCCP(png_, info_, &name, &compression, &profile, &profileSize);
        });
        const auto rows = colourType & PNG_COLOR_MASK_COLOR ? ColourTransform::Rows::Colour
                                                            : ColourTransform::Rows::Grey;
        // Code points come before a profile, as PNG's third edition has it.
        if (const auto codes = readColourCodes()) {
            described_ = true;
            transform_ = ColourTransform::toSrgb(*codes);
        } else if (profile) {
            transform_ = ColourTransform::toSrgb({profile, profileSize}, 0, rows);
        }

        png_bytep exif = nullptr;
        png_uint_32 exifSize = 0;
        call([&] {
            if (png_get_valid(png_, info_, PNG_INFO_eXIf))
                png_get_eXIf_1(png_, info_, &exifSize, &exif);
        });
        if (exif) metadata_.exif.assign(exif, exif + exifSize);
        png_textp texts = nullptr;
        int count = 0;
        call([&] { png_get_text(png_, info_, &texts, &count); });
        for (int i = 0; i < count; ++i) {
            const png_text& t = texts[i];
            const std::string text(t.text ? t.text : "",
                                   t.itxt_length ? t.itxt_length : t.text_length);
            if (std::strcmp(t.key, "XML:com.adobe.xmp") == 0) {
                metadata_.xmp = text;
                continue;
            }
            Metadata::PngText kept;
            kept.keyword = t.key;
            kept.text = text;
            kept.compressed = t.compression == PNG_TEXT_COMPRESSION_zTXt ||
                              t.compression == PNG_ITXT_COMPRESSION_zTXt;
            kept.international = t.compression == PNG_ITXT_COMPRESSION_NONE ||
                                 t.compression == PNG_ITXT_COMPRESSION_zTXt;
            if (kept.international) {
                kept.language = t.lang ? t.lang : "";
                kept.translatedKeyword = t.lang_key ? t.lang_key : "";
            }
            metadata_.pngTexts.push_back(std::move(kept));
        }
        png_timep time = nullptr;
        call([&] { png_get_tIME(png_, info_, &time); });
        if (time)
            metadata_.pngTime = {std::uint8_t(time->year >> 8),
                                 std::uint8_t(time->year),
                                 time->month,
                                 time->day,
                                 time->hour,
                                 time->minute,
                                 time->second};
    }

    // The first cICP chunk's code points, if it is one of RGB, which a PNG's must be.
    std::optional<ColourCodes> readColourCodes() {
        png_unknown_chunkp chunks = nullptr;
        int count = 0;
        call([&] { count = png_get_unknown_chunks(png_, info_, &chunks); });
        for (int i = 0; i < count; ++i) {
            const png_unknown_chunk& chunk = chunks[i];
            if (std::memcmp(chunk.name, "cICP", 4) != 0) continue;
            if (chunk.size != 4 || chunk.data[2] != 0 || chunk.data[3] > 1) return std::nullopt;
            return ColourCodes{chunk.data[0], chunk.data[1], 0, chunk.data[3] == 1};
        }
        return std::nullopt;
    }

    // An interlaced picture comes in passes over the whole picture.
    void readWhole() {
        whole_.resize(format_.pixelBytes());
        std::vector<png_bytep> rows(static_cast<std::size_t>(format_.height));
        for (std::size_t y = 0; y < rows.size(); ++y)
            rows[y] = whole_.data() + y * format_.bytesPerRow();
        call([&] { png_read_image(png_, rows.data()); });
        for (png_bytep row : rows) padRow(row);
        if (transform_)
            transform_->apply(whole_.data(), format_.bytesPerRow(),
                              static_cast<std::size_t>(format_.height));
    }

    void padRow(png_bytep row) const {
        const std::size_t used = pixelBytesPerRow(format_.width, format_.bitsPerPixel);
        std::memset(row + used, 0, format_.bytesPerRow() - used);
    }

    ByteSource bytes_;
    png::Handles<false> handles_;
    png_structp png_;
    png_infop info_;
    bool readFailed_ = false;
    png::ChunkTrail trail_;
    bool lastRowDone_ = false, stoppedAfterRows_ = false, checksumFailed_ = false;
    int passes_ = 1;
    bool described_ = false;  // by code points
    PictureFormat format_;
    Metadata metadata_;
    std::optional<ColourTransform> transform_;
    ByteBuffer whole_;
    std::size_t next_ = 0;
    std::uint64_t firstChunkLeft_ = 0;  // of the first IDAT chunk, its checksum included
    bool copied_ = false, holding_ = false;
    ByteBuffer held_;  // the IDAT chunks, for an input read once
    std::size_t heldAt_ = 0;
    std::vector<std::uint8_t> ahead_;  // the rest of the chunk libpng is reading
    std::size_t aheadAt_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openPngRows(InputFile& input, ByteBuffer prefix) {
    return std::make_unique<PngSource>(input, std::move(prefix));
}

std::unique_ptr<RowSource> openPngRows(std::span<const std::uint8_t> file) {
    return std::make_unique<PngSource>(file);
}

}  // namespace velmiro
