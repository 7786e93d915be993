// SPDX-License-Identifier: MIT
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/budget.h"
#include "base/error.h"
#include "formats/colour/colour_transform.h"
#include "formats/exif/directories.h"
#include "formats/heif/avif_primary.h"
#include "formats/heif/heif_items.h"
#include "formats/heif/heif_rows.h"
#include "formats/raster/byte_source.h"

namespace velmiro {
namespace {

// Turns a HEIF or AVIF file into rows of BGR or BGRA pixels, one top-level picture at a time, for
// RowSource. HeifSource's constructor reads the whole file, at most 2^30 bytes, and opens it with
// libheif. It puts the primary picture first and charges every picture against one budget before
// decoding picture 0. nextPicture decodes each later picture, replacing format_, rows_ and the
// read position. decode uses libavif for an 8-bit primary, a grey path for deeper monochrome, or
// else libheif's RGB, then brings colours to sRGB in place.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using Handle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;
using Image = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

// Allocation failure becomes std::bad_alloc and unsupported features or file types become
// UnreadableKind. Data that ends early becomes ReadError; everything else becomes InvalidPicture.
[[noreturn]] void refuse(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
    if (error.code == heif_error_Unsupported_feature ||
        error.code == heif_error_Unsupported_filetype)
        throw Error(Problem::UnreadableKind);
    throw Error(error.subcode == heif_suberror_End_of_data ? Problem::ReadError
                                                           : Problem::InvalidPicture);
}

void check(const heif_error& error) {
    if (error.code != heif_error_Ok) refuse(error);
}

class HeifSource : public RowSource {
  public:
    HeifSource(InputFile& input, ByteBuffer prefix)
        : context_(heif_context_alloc(), heif_context_free) {
        ByteSource bytes(input, std::move(prefix));
        // A file that can't be read whole within kMaxFileBytes is refused.
        if (!bytes.readRest(file_, kMaxFileBytes)) throw Error(Problem::InvalidPicture);
        if (!context_) throw std::bad_alloc();
        // libheif's own limits are kept as they are (its default size limit; 1.15 has no
        // others to set).
        check(heif_context_read_from_memory_without_copy(context_.get(), file_.data(), file_.size(),
                                                         nullptr));
        const int count = heif_context_get_number_of_top_level_images(context_.get());
        if (count < 1) throw Error(Problem::InvalidPicture);
        std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
        heif_context_get_list_of_top_level_image_IDs(context_.get(), ids.data(), count);
        heif_item_id primary = 0;
        check(heif_context_get_primary_image_ID(context_.get(), &primary));
        // The primary picture is index 0, so it alone gets metadata and the libavif route. The
        // other top-level pictures follow in libheif's order.
        ids_.push_back(primary);
        for (heif_item_id id : ids)
            if (id != primary) ids_.push_back(id);
        // Every picture, with every tile and auxiliary picture libheif decodes for it, counts
        // against the budget before the first is decoded.
        const heif::Items items = heif::readItems(file_);
        // One budget, built from the file's byte count, covers all pictures, so their sum is
        // bounded and not only each picture alone.
        PixelBudget budget(file_.size());
        for (heif_item_id id : ids_) heif::spendOn(items, id, budget);
        // Decoding picture 0 here means format() and metadata() are ready as soon as construction
        // ends.
        decode(0);
    }

    const PictureFormat& format() const override { return format_; }
    const Metadata& metadata() const override { return metadata_; }
    int pictureCount() const override { return int(ids_.size()); }

    // With three pictures, the constructor decodes 0, the next calls decode 1 and 2, and the call
    // after that returns false.
    bool nextPicture() override {
        if (next_ >= ids_.size()) return false;
        decode(next_);
        return true;
    }

    // Hands out rows in order from row_, which decode resets to 0, so each picture is read top to
    // bottom.
    void readRows(std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        for (std::size_t r = 0; r < count; ++r, ++row_) {
            std::memcpy(first + r * stride, rows_.data() + row_ * stride, stride);
        }
    }

  private:
    void decode(std::size_t which) {
        next_ = which + 1;
        heif_image_handle* raw = nullptr;
        check(heif_context_get_image_handle(context_.get(), ids_[which], &raw));
        const Handle handle(raw, heif_image_handle_release);
        const int width = heif_image_handle_get_width(handle.get());
        const int height = heif_image_handle_get_height(handle.get());
        if (width < 1 || height < 1) throw Error(Problem::InvalidPicture);
        // A fresh budget checks this picture's own size alone.
        PixelBudget().spend(width, height);
        const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
        const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
        // libheif (or libavif) holds the decoded planes (three at most) and the samples
        // interleaved, and the rows here are a copy of those.
        const std::uint64_t sampleBytes = wide ? 2 : 1;
        // For example, 1000 × 1000 pixels, 8-bit, with alpha: 1,000,000 × 1 × (3 + 2 × 4) =
        // 11,000,000 bytes.
        budget::hold(std::uint64_t(width) * std::uint64_t(height) * sampleBytes *
                     (3 + 2 * (alpha ? 4 : 3)));
        format_ = {};
        format_.width = width;
        format_.height = height;
        format_.hasAlpha = alpha;
        // This gives 24, 32, 48 or 64 bits per pixel; only the 32-bit format gets alpha masks.
        format_.bitsPerPixel = (wide ? 16 : 8) * (alpha ? 4 : 3);
        if (format_.bitsPerPixel == 32) format_.masks = kAlphaMasks32;
        std::optional<ColourCodes> codes;
        // libavif is tried only for the primary picture at 8 bits; nullopt from it falls back to
        // libheif.
        auto primary = which == 0 && !wide
                           ? decodeAvifPrimary(file_, width, height, alpha, format_.bytesPerRow())
                           : std::nullopt;
        if (primary) {
            rows_ = std::move(primary->rows);
            codes = primary->codes;
        } else if (wide && decodeGrey(handle.get(), alpha)) {
            codes = colourCodes(handle.get(), nullptr);
        } else {
            codes = decodeByLibheif(handle.get(), alpha, wide);
        }
        if (which == 0) readMetadata(handle.get());
        // Every picture, not just the primary, is brought to sRGB.
        applyProfile(handle.get(), codes);
        row_ = 0;
    }

    // Decodes the picture as RGB by libheif; returns its code points, if it has them.
    std::optional<ColourCodes> decodeByLibheif(const heif_image_handle* handle, bool alpha,
                                               bool wide) {
        // Deep samples come as 16-bit little-endian values, which copyRows reads byte by byte.
        const heif_chroma chroma =
            wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image* decoded = nullptr;
        check(heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, nullptr));
        const Image image(decoded, heif_image_release);
        // Size and depth are taken again from what was decoded and checked, since rows_ is sized
        // from them.
        format_.width = heif_image_get_width(image.get(), heif_channel_interleaved);
        format_.height = heif_image_get_height(image.get(), heif_channel_interleaved);
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
        // What libheif decoded must be the picture it described, of samples it said.
        if (format_.width < 1 || format_.height < 1 ||
            std::int64_t{format_.width} * format_.height > kMaxPixels ||
            (wide ? bits <= 8 || bits > 16 : bits != 8))
            throw Error(Problem::InvalidPicture);
        copyRows(image.get(), wide ? bits : 8);
        return colourCodes(handle, image.get());
    }

    // libheif gives 10- and 12-bit grey as RGB of its stored levels, a limited range left
    // limited: such a picture is decoded as grey and its range read here, as libavif reads it.
    // False for a picture of colour.
    bool decodeGrey(const heif_image_handle* handle, bool alpha) {
        heif_image* decoded = nullptr;
        check(heif_decode_image(handle, &decoded, heif_colorspace_undefined, heif_chroma_undefined,
                                nullptr));
        const Image image(decoded, heif_image_release);
        // A colour picture returns before format_ or rows_ is touched.
        if (heif_image_get_colorspace(image.get()) != heif_colorspace_monochrome) return false;
        format_ = {};
        format_.width = heif_image_get_width(image.get(), heif_channel_Y);
        format_.height = heif_image_get_height(image.get(), heif_channel_Y);
        format_.hasAlpha = alpha;
        // Grey is widened to 16-bit BGR or BGRA, at 6 or 8 bytes per pixel.
        format_.bitsPerPixel = alpha ? 64 : 48;
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Y);
        if (format_.width < 1 || format_.height < 1 ||
            std::int64_t{format_.width} * format_.height > kMaxPixels || bits <= 8 || bits > 16 ||
            (alpha &&
             (heif_image_get_width(image.get(), heif_channel_Alpha) != format_.width ||
              heif_image_get_height(image.get(), heif_channel_Alpha) != format_.height ||
              heif_image_get_bits_per_pixel_range(image.get(), heif_channel_Alpha) != bits)))
            throw Error(Problem::InvalidPicture);
        const std::size_t rowBytes = format_.bytesPerRow();
        rows_.resize(rowBytes * std::size_t(format_.height));
        // Zeroes any row padding past the samples copyPlane writes.
        std::memset(rows_.data(), 0, rows_.size());
        const int shift = bits - 8;
        // For example, 10-bit limited range has shift 2, low 64 and span 876; full range has low 0
        // and span 1023.
        const Levels grey = fullRange(handle, image.get()) ? Levels{0, (1u << bits) - 1}
                                                           : Levels{16u << shift, 219u << shift};
        // One grey level fills the blue, green and red samples.
        copyPlane(image.get(), heif_channel_Y, grey, {0, 1, 2});
        if (alpha) copyPlane(image.get(), heif_channel_Alpha, {0, (1u << bits) - 1}, {3});
        return true;
    }

    // Whether the picture's samples span their whole range (else 16 to 235 of 8 bits, scaled
    // to their depth), as the coded picture says, else the file.
    static bool fullRange(const heif_image_handle* handle, const heif_image* image) {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok)
            heif_image_handle_get_nclx_color_profile(handle, &nclx);
        // With no nclx from either source, the samples count as full range.
        const bool full = !nclx || nclx->full_range_flag != 0;
        heif_nclx_color_profile_free(nclx);
        return full;
    }

    // Where a plane's levels lie: from `low`, `span` of them.
    struct Levels {
        std::uint32_t low, span;
    };

    // A plane of 16-bit samples as the 16-bit samples `to` of each pixel, its levels stretched
    // from theirs to 0 … 65535.
    void copyPlane(const heif_image* image, heif_channel channel, Levels levels,
                   std::initializer_list<std::size_t> to) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, channel, &stride);
        // Each row needs 2 bytes for every pixel of the width.
        if (!plane || stride < 2 * format_.width) throw Error(Problem::InvalidPicture);
        const std::size_t samples = format_.samplesPerPixel();
        for (int y = 0; y < format_.height; ++y) {
            const std::uint8_t* in = plane + std::size_t(y) * std::size_t(stride);
            auto* out = reinterpret_cast<std::uint16_t*>(rows_.data() +
                                                         std::size_t(y) * format_.bytesPerRow());
            for (int x = 0; x < format_.width; ++x) {
                std::uint16_t stored = 0;
                std::memcpy(&stored, in + 2 * std::size_t(x), 2);
                const std::uint32_t v =
                    std::min(std::max(std::uint32_t(stored), levels.low) - levels.low, levels.span);
                const auto level = std::uint16_t((v * 65535 + levels.span / 2) / levels.span);
                for (std::size_t c : to) out[std::size_t(x) * samples + c] = level;
            }
        }
    }

    // The decoded samples (red first; deeper ones in 16 bits, little-endian, of `bits` bits)
    // as blue first rows, 16-bit samples scaled to 16 bits.
    void copyRows(const heif_image* image, int bits) {
        int stride = 0;
        const std::uint8_t* plane =
            heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        // Bytes the decoded row must hold: width × samples, doubled for deep samples.
        const std::size_t used = std::size_t(format_.width) * format_.samplesPerPixel() *
                                 (format_.hasWideSamples() ? 2 : 1);
        if (!plane || stride < 0 || std::size_t(stride) < used)
            throw Error(Problem::InvalidPicture);
        const std::size_t rowBytes = format_.bytesPerRow();
        rows_.resize(rowBytes * std::size_t(format_.height));
        const std::size_t samples = format_.samplesPerPixel();
        // For example, 10 bits gives a top of 1023; larger stored values are clamped to it.
        const auto top = std::uint32_t((1u << bits) - 1);
        for (int y = 0; y < format_.height; ++y) {
            const std::uint8_t* in = plane + std::size_t(y) * std::size_t(stride);
            std::uint8_t* out = rows_.data() + std::size_t(y) * rowBytes;
            // Zeroes any padding past width × samples in the output row.
            std::memset(out, 0, rowBytes);
            for (int x = 0; x < format_.width; ++x) {
                for (std::size_t c = 0; c < samples; ++c) {
                    // Output samples 0 to 2 take input samples 2 to 0, turning red-first into
                    // blue-first; alpha stays at 3.
                    const std::size_t from = std::size_t(x) * samples + (c < 3 ? 2 - c : c);
                    if (format_.hasWideSamples()) {
                        const std::uint32_t v =
                            std::uint32_t(in[2 * from]) | std::uint32_t(in[2 * from + 1]) << 8;
                        // For example, 10-bit 512 becomes (512 × 65535 + 511) / 1023 = 32800.
                        const auto level =
                            std::uint16_t((std::min(v, top) * 65535 + top / 2) / top);
                        std::memcpy(out + 2 * (std::size_t(x) * samples + c), &level, 2);
                    } else {
                        out[std::size_t(x) * samples + c] = in[from];
                    }
                }
            }
        }
    }

    void readMetadata(const heif_image_handle* handle) {
        const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
        // A negative count gives no ids.
        std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
        heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
        for (heif_item_id id : ids) {
            const std::string type = heif_image_handle_get_metadata_type(handle, id);
            const std::string content = heif_image_handle_get_metadata_content_type(handle, id);
            std::vector<std::uint8_t> data(heif_image_handle_get_metadata_size(handle, id));
            if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok)
                continue;
            // Only the first Exif and first XMP block are kept; later ones are skipped.
            if (type == "Exif" && metadata_.exif.empty()) {
                metadata_.exif = exif::blockAfterHeaderOffset(data);
                // libheif turned the pixels as the file says: they are upright now.
                exif::setOrientation(metadata_.exif, 1);
            } else if (type == "mime" && content == "application/rdf+xml" &&
                       metadata_.xmp.empty()) {
                metadata_.xmp.assign(data.begin(), data.end());
            }
        }
    }

    // An ICC profile brings the colours to sRGB, and so do code points (an nclx box's, or else
    // the coded picture's own) through the profile of their codes.
    void applyProfile(const heif_image_handle* handle, const std::optional<ColourCodes>& codes) {
        std::optional<ColourTransform> transform;
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
        // An ICC profile wins over code points. An empty or unreadable profile leaves the colours
        // as decoded, even when codes exist.
        if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
            std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(handle));
            if (profile.empty() ||
                heif_image_handle_get_raw_color_profile(handle, profile.data()).code !=
                    heif_error_Ok)
                return;
            transform = ColourTransform::toSrgb(profile);
        } else if (codes) {
            transform = ColourTransform::toSrgb(*codes);
        }
        if (!transform) return;
        // The transform works in place on rows_, in its current pixel layout.
        transform->setFormat(format_);
        transform->apply(rows_.data(), format_.bytesPerRow(), std::size_t(format_.height));
    }

    // The file's code points, else (where `image` is given) the coded picture's.
    static std::optional<ColourCodes> colourCodes(const heif_image_handle* handle,
                                                  const heif_image* image) {
        heif_color_profile_nclx* nclx = nullptr;
        // The handle's nclx is tried first, then the decoded image's when one is given; nullopt
        // when neither has one.
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok &&
            (!image || heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok))
            return std::nullopt;
        if (!nclx) return std::nullopt;
        const ColourCodes codes{
            std::uint16_t(nclx->color_primaries), std::uint16_t(nclx->transfer_characteristics),
            std::uint16_t(nclx->matrix_coefficients), nclx->full_range_flag != 0};
        heif_nclx_color_profile_free(nclx);
        return codes;
    }

    // libheif reads these bytes without copying. Declared before context_, this buffer is
    // destroyed after it.
    ByteBuffer file_;
    Context context_;
    std::vector<heif_item_id> ids_;
    // The index decode will use for the next picture.
    std::size_t next_ = 0;
    PictureFormat format_;
    Metadata metadata_;
    ByteBuffer rows_;
    // The next row readRows gives out.
    std::size_t row_ = 0;
};

}  // namespace

// Decodes the first picture while constructing; throws Error or std::bad_alloc when it can't.
std::unique_ptr<RowSource> openHeifRows(InputFile& input, ByteBuffer prefix) {
    return std::make_unique<HeifSource>(input, std::move(prefix));
}

}  // namespace velmiro
