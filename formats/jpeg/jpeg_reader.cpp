// SPDX-License-Identifier: MIT
// JPEG files read scanline by scanline. Every call into libjpeg goes through call(), whose
// frame holds the target of the longjmp its errors make; nothing with a destructor lives
// between the two.
#include <cmath>
#include <cstring>
#include <optional>

#include "base/budget.h"
#include "base/error.h"
#include "base/scoped.h"
#include "formats/colour/colour_transform.h"
#include "formats/jpeg/jpeg_common.h"
#include "formats/jpeg/jpeg_rows.h"
#include "formats/raster/byte_source.h"
#include "formats/raster/gain_map_xmp.h"

namespace velmiro {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// More scans than any encoder writes: a progressive file of thousands would take minutes.
constexpr int kMaxScans = 500;
// The largest progressive file held whole.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;
// The most libjpeg may allocate: a 2^28-pixel progressive picture's coefficients and more.
constexpr long kMemoryLimit = 3L << 30;

struct Source {
    jpeg_source_mgr base;
    ByteSource* bytes;
    std::uint8_t buffer[kReadChunk];
    bool ended = false;
};

void initSource(j_decompress_ptr) {}

// The file ends early: an error, where libjpeg would give a warning and a made-up end.
boolean fillInputBuffer(j_decompress_ptr info) {
    auto* source = reinterpret_cast<Source*>(info->src);
    std::size_t got = 0;
    try {
        got = source->bytes->read(source->buffer, kReadChunk);
    } catch (...) {
    }
    if (got == 0) {
        source->ended = true;
        info->err->msg_code = JWRN_JPEG_EOF;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = got;
    return TRUE;
}

void skipInputData(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<Source*>(info->src);
    while (count > 0) {
        if (source->base.bytes_in_buffer == 0) fillInputBuffer(info);
        const auto step = std::min<std::size_t>(source->base.bytes_in_buffer, std::size_t(count));
        source->base.next_input_byte += step;
        source->base.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

void termSource(j_decompress_ptr) {}

void limitScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        info->err->msg_code = JERR_NOTIMPL;
        info->err->error_exit(info);
    }
}

// How the frame's colour detail is sampled: the luma's factors over the chroma's; a grey or
// CMYK file says nothing of colour.
std::optional<ChromaSampling> samplingOf(const jpeg_decompress_struct& info) {
    if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr) return std::nullopt;
    const jpeg_component_info* c = info.comp_info;
    if (c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor)
        return std::nullopt;
    const int across = c[0].h_samp_factor / c[1].h_samp_factor;
    const int down = c[0].v_samp_factor / c[1].v_samp_factor;
    if (across == 1 && down == 1) return ChromaSampling::Full444;
    if (across == 2 && down == 1) return ChromaSampling::Half422;
    if (across == 2 && down == 2) return ChromaSampling::Quarter420;
    if (across == 4 && down == 1) return ChromaSampling::Quarter411;
    if (across == 1 && down == 2) return ChromaSampling::Half440;
    return std::nullopt;
}

class JpegSource : public RowSource {
  public:
    template <typename... From>
    explicit JpegSource(From&&... from)
        : bytes_(std::forward<From>(from)...), source_(std::make_unique<Source>()) {
        jpeg::installErrorManager(reinterpret_cast<j_common_ptr>(&info_), errors_);
        call([&] { jpeg_create_decompress(&info_); });
        state_.begun = true;
        info_.mem->max_memory_to_use = kMemoryLimit;
        source_->base = {
            nullptr,   0, initSource, fillInputBuffer, skipInputData, jpeg_resync_to_restart,
            termSource};
        source_->bytes = &bytes_;
        info_.src = &source_->base;
        progress_.progress_monitor = limitScans;
        info_.progress = &progress_;
        call([&] {
            jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xFFFF);
            jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF);
            jpeg_save_markers(&info_, JPEG_APP0 + 13, 0xFFFF);
            jpeg_save_markers(&info_, JPEG_COM, 0xFFFF);
            jpeg_read_header(&info_, TRUE);
        });
        readHeader();
    }

    const PictureFormat& format() const override { return format_; }
    const Metadata& metadata() const override { return metadata_; }
    std::optional<ChromaSampling> chromaSampling() const override { return sampling_; }

    void readRows(std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        const auto width = std::size_t(format_.width);
        // CMYK, and grey through its profile, are decoded into a row of their own first.
        const bool ownRow = cmyk_ || samplesTransform_;
        if (ownRow && row_.empty()) row_.resize(width * (cmyk_ ? 4 : 1));
        for (std::size_t r = 0; r < count; ++r) {
            std::uint8_t* row = first + r * stride;
            JSAMPROW target = ownRow ? row_.data() : row;
            call([&] {
                while (jpeg_read_scanlines(&info_, &target, 1) != 1) {
                }
            });
            if (samplesTransform_) {
                if (inverted_)
                    for (std::uint8_t& ink : row_) ink = std::uint8_t(255 - ink);
                samplesTransform_->convertInto(row_.data(), row, width);
            } else if (cmyk_) {
                fromCmyk(row_.data(), row);
            }
            std::memset(row + width * 3, 0, stride - width * 3);
        }
        if (transform_) transform_->apply(first, stride, count);
        next_ += count;
        // The rest of the file is read too, to its end marker.
        if (next_ == static_cast<std::size_t>(format_.height))
            call([&] { jpeg_finish_decompress(&info_); });
    }

  private:
    template <typename F>
    void call(F f) {
        if (setjmp(errors_.jump) != 0) {
            if (source_->ended) throw Error(Problem::ReadError);
            if (errors_.code == JERR_BAD_PRECISION) throw Error(Problem::TwelveBitJpeg);
            if (errors_.code == JERR_OUT_OF_MEMORY || errors_.code == JERR_NO_BACKING_STORE)
                throw std::bad_alloc();
            throw Error(Problem::InvalidPicture);
        }
        f();
    }

    void readHeader() {
        PixelBudget().spend(info_.image_width, info_.image_height);
        format_.width = static_cast<int>(info_.image_width);
        format_.height = static_cast<int>(info_.image_height);
        format_.bitsPerPixel = 24;
        cmyk_ = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
        // Adobe's CMYK files store each ink inverted.
        inverted_ = cmyk_ && info_.saw_Adobe_marker;
        info_.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_BGR;
        readMarkers();
        // Known from the frame's header alone, which libjpeg frees at the file's end.
        sampling_ = samplingOf(info_);
        if (info_.saw_JFIF_marker && info_.X_density > 0 && info_.Y_density > 0) {
            const double perMetre = info_.density_unit == 1   ? 10000 / 254.0
                                    : info_.density_unit == 2 ? 100
                                                              : 0;
            format_.resolution = {
                static_cast<std::int32_t>(std::lround(info_.X_density * perMetre)),
                static_cast<std::int32_t>(std::lround(info_.Y_density * perMetre))};
        }
        if (info_.progressive_mode) holdScans();
        call([&] { jpeg_start_decompress(&info_); });
        if (transform_) transform_->setFormat(format_);
    }

    // A progressive file is read whole before its first row anyway (its scans refine every
    // coefficient): it is held, and its scans are counted before one is decoded, so that a
    // file of thousands is refused at once instead of after minutes of decoding.
    void holdScans() {
        jpeg_source_mgr& base = source_->base;
        held_.assign(base.next_input_byte, base.next_input_byte + base.bytes_in_buffer);
        if (!bytes_.readRest(held_, kMaxFileBytes)) throw Error(Problem::InvalidPicture);
        base.next_input_byte = held_.data();
        base.bytes_in_buffer = held_.size();
        // Entropy-coded data never holds 0xFF 0xDA: a 0xFF there is stuffed with a zero or
        // begins a restart marker.
        int scans = 1;  // the first scan's header is already read
        for (std::size_t i = 0; i + 1 < held_.size(); ++i)
            if (held_[i] == 0xFF && held_[i + 1] == 0xDA && ++scans > kMaxScans)
                throw Error(Problem::InvalidPicture);
    }

    void readMarkers() {
        for (jpeg_saved_marker_ptr m = info_.marker_list; m; m = m->next) {
            const std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
            if (m->marker == JPEG_COM) metadata_.jpegComments.emplace_back(data);
            if (m->marker == JPEG_APP0 + 13 && data.starts_with(jpeg::kPhotoshopSignature) &&
                metadata_.photoshopRecords.empty())
                metadata_.photoshopRecords.assign(m->data + jpeg::kPhotoshopSignature.size(),
                                                  m->data + m->data_length);
            if (m->marker != JPEG_APP0 + 1) continue;
            if (data.starts_with(jpeg::kExifSignature) && metadata_.exif.empty())
                metadata_.exif.assign(m->data + jpeg::kExifSignature.size(),
                                      m->data + m->data_length);
            else if (data.starts_with(jpeg::kXmpSignature) && metadata_.xmp.empty())
                metadata_.xmp = std::string(data.substr(jpeg::kXmpSignature.size()));
        }
        metadata_.hdrGainMap =
            metadata_.xmp.find("http://ns.adobe.com/hdr-gain-map/1.0/") != std::string::npos;
        // The gain map is not read, so no output may say it has one.
        if (metadata_.hdrGainMap) metadata_.xmp = xmpWithoutGainMap(metadata_.xmp);
        JOCTET* profile = nullptr;
        unsigned int size = 0;
        call([&] { jpeg_read_icc_profile(&info_, &profile, &size); });
        if (profile) {
            // A profile of the samples' own colour space is applied; another is passed over.
            const std::span<const std::uint8_t> bytes{profile, size};
            using Samples = ColourTransform::Samples;
            if (cmyk_)
                samplesTransform_ = ColourTransform::toSrgbFrom(Samples::Cmyk, bytes);
            else if (info_.jpeg_color_space == JCS_GRAYSCALE)
                samplesTransform_ = ColourTransform::toSrgbFrom(Samples::Grey, bytes);
            else
                transform_ = ColourTransform::toSrgb(bytes);
            std::free(profile);
            if (samplesTransform_ && !cmyk_) info_.out_color_space = JCS_GRAYSCALE;
        }
    }

    // The inks' complements, multiplied: (255 − c)(255 − k) / 255, rounded.
    void fromCmyk(const std::uint8_t* cmyk, std::uint8_t* bgr) const {
        for (int x = 0; x < format_.width; ++x, cmyk += 4, bgr += 3) {
            auto clear = [&](int i) { return unsigned(inverted_ ? cmyk[i] : 255 - cmyk[i]); };
            const unsigned white = clear(3);
            bgr[0] = static_cast<std::uint8_t>((clear(2) * white + 127) / 255);
            bgr[1] = static_cast<std::uint8_t>((clear(1) * white + 127) / 255);
            bgr[2] = static_cast<std::uint8_t>((clear(0) * white + 127) / 255);
        }
    }

    ByteSource bytes_;
    std::unique_ptr<Source> source_;
    jpeg::ErrorManager errors_;
    Scoped<jpeg_decompress_struct, jpeg_destroy_decompress> state_;
    jpeg_decompress_struct& info_ = state_.object;
    jpeg_progress_mgr progress_{};
    bool cmyk_ = false;
    bool inverted_ = false;
    std::optional<ChromaSampling> sampling_;
    PictureFormat format_;
    Metadata metadata_;
    std::optional<ColourTransform> transform_;         // RGB rows, in place
    std::optional<ColourTransform> samplesTransform_;  // grey or CMYK samples into RGB rows
    std::vector<std::uint8_t> row_;
    ByteBuffer held_;  // a progressive file's scans
    std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openJpegRows(InputFile& input, ByteBuffer prefix) {
    return std::make_unique<JpegSource>(input, std::move(prefix));
}

std::unique_ptr<RowSource> openJpegRows(std::span<const std::uint8_t> file) {
    return std::make_unique<JpegSource>(file);
}

}  // namespace velmiro
