// SPDX-License-Identifier: MIT
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/band_sizes.h"
#include "base/budget.h"
#include "base/error.h"
#include "base/scoped.h"
#include "formats/colour/colour_transform.h"
#include "formats/exif/directories.h"
#include "formats/raster/byte_source.h"
#include "formats/tiff/tiff_palette_file.h"
#include "formats/tiff/tiff_rows.h"

namespace velmiro {
namespace {

// The most libtiff allocates at once: a strip or tile, or a tag's data.
constexpr tmsize_t kLargestAllocation = tmsize_t{256} << 20;
// The largest strip of interleaved samples decoded whole; a larger one is decoded a scanline
// at a time.
constexpr std::uint64_t kLargestWholeStrip = std::uint64_t{16} << 20;
constexpr std::size_t kMaxFileBytes = std::size_t{4} << 30;
// DNG's photometric interpretation of sensor data already demosaiced.
constexpr std::uint16_t kLinearRaw = 34892;

// The file's bytes for libtiff: read in place from a regular file, else from memory.
struct Input {
    int fd = -1;
    std::uint64_t start = 0;  // where the file starts in `fd` (standard input may be past 0)
    ByteBuffer held;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool failed = false;
};

tmsize_t readProc(thandle_t handle, void* to, tmsize_t size) {
    auto* in = static_cast<Input*>(handle);
    if (size <= 0) return 0;
    if (in->fd < 0) {
        const std::uint64_t left = in->position < in->size ? in->size - in->position : 0;
        const auto n = std::min<std::uint64_t>(left, std::uint64_t(size));
        std::memcpy(to, in->held.data() + in->position, n);
        in->position += n;
        return tmsize_t(n);
    }
    std::size_t done = 0;
    while (done < std::size_t(size)) {
        const ssize_t got = ::pread(in->fd, static_cast<char*>(to) + done, std::size_t(size) - done,
                                    off_t(in->start + in->position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) in->failed = true;
        if (got <= 0) break;
        done += std::size_t(got);
    }
    in->position += done;
    return tmsize_t(done);
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<Input*>(handle);
    const std::uint64_t base = whence == SEEK_SET   ? 0
                               : whence == SEEK_CUR ? in->position
                                                    : in->size;
    in->position = base + offset;
    return in->position;
}
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t handle) {
    return static_cast<Input*>(handle)->size;
}

// The file's bytes at `offset`, whatever libtiff's own position; false past its end.
bool readAt(Input& in, std::uint64_t offset, std::span<std::uint8_t> to) {
    if (offset > in.size || to.size() > in.size - offset) return false;
    const std::uint64_t kept = in.position;
    in.position = offset;
    const bool read = readProc(&in, to.data(), tmsize_t(to.size())) == tmsize_t(to.size());
    in.position = kept;
    return read;
}

// libtiff's errors are recorded and turned into an exception after the call that made them.
// Its warnings (unknown tags, a strip without its end code, a fax line one bit short) are
// about what its own tools read all the same, and so are passed over here too.
struct Errors {
    bool failed = false;
};
int onError(TIFF*, void* user, const char*, const char*, va_list) {
    static_cast<Errors*>(user)->failed = true;
    return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// libtiff's RGBA reader of a page, ended however the reading ends.
using RgbaImage = Scoped<TIFFRGBAImage, TIFFRGBAImageEnd>;

class TiffSource : public RowSource, TiffPaletteFile {
  public:
    TiffSource(InputFile& input, ByteBuffer prefix) {
        const off_t at = input.isRegularFile() ? ::lseek(input.descriptor(), 0, SEEK_CUR) : -1;
        if (at >= off_t(prefix.size())) {
            in_.fd = input.descriptor();
            in_.start = std::uint64_t(at) - prefix.size();
            in_.size = input.sizeHint() - in_.start;
        } else {
            ByteSource bytes(input, std::move(prefix));
            if (!bytes.readRest(in_.held, kMaxFileBytes)) throw Error(Problem::InvalidPicture);
            in_.size = in_.held.size();
        }
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) throw std::bad_alloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLargestAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &errors_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &errors_);
        // "m": no mapping, so that a file cut short while read is an error, not a signal.
        tiff_.reset(TIFFClientOpenExt(input.name().c_str(), "rm", &in_, readProc, writeProc,
                                      seekProc, closeProc, sizeProc, nullptr, nullptr, options));
        TIFFOpenOptionsFree(options);
        if (!tiff_) fail();
        refuseRawCameraData();
        measurePages();
        readPage();
        readPhotoTags();
    }

    const PictureFormat& format() const override { return format_; }
    const Metadata& metadata() const override { return metadata_; }
    int pictureCount() const override { return pages_; }
    FrameTiming timing() const override { return timing_; }
    PaletteFile* paletteFile() override {
        return pages_ == 1 && palette_ && !filled_ ? this : nullptr;
    }

    bool nextPicture() override {
        if (!TIFFReadDirectory(tiff_.get())) {
            check();
            return false;
        }
        readPage();
        return true;
    }

    void readRows(std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        for (std::size_t r = 0; r < count; ++r, ++next_) {
            if (!filled_ || next_ >= bandStart_ + bandRows_) fillBand();
            std::memcpy(first + r * stride, band_.data() + (next_ - bandStart_) * stride, stride);
        }
    }

  private:
    const PictureFormat& pictureFormat() const override { return format_; }
    TIFF* page() const override { return tiff_.get(); }
    std::optional<Placement> placement() const override {
        if (in_.fd < 0) return std::nullopt;
        return Placement{in_.fd, in_.start, in_.size};
    }
    // A file read in place is read into memory.
    void hold() override {
        if (in_.fd < 0) return;
        ByteBuffer held(in_.size);
        if (!readAt(in_, 0, held))
            throw Error(in_.failed ? Problem::ReadError : Problem::InvalidPicture);
        in_.held = std::move(held);
        in_.fd = -1;
    }

    [[noreturn]] void fail() const {
        if (in_.failed || (errors_.failed && in_.position > in_.size))
            throw Error(Problem::ReadError);
        throw Error(Problem::InvalidPicture);
    }
    void check() const {
        if (errors_.failed || in_.failed) fail();
    }

    // A camera's raw file (a DNG, or a maker's TIFF-based one) keeps its picture as sensor
    // data in a sub-directory, a small preview in the first: converting the preview would
    // pass it off as the photo.
    void refuseRawCameraData() const {
        void* count = nullptr;
        void* data = nullptr;
        std::uint32_t kind = 0;
        std::uint16_t photometric = 0;
        std::uint16_t subdirectories = 0;
        std::uint64_t* offsets = nullptr;
        const bool dng = TIFFGetField(tiff_.get(), TIFFTAG_DNGVERSION, &count, &data) != 0;
        TIFFGetField(tiff_.get(), TIFFTAG_SUBFILETYPE, &kind);
        TIFFGetField(tiff_.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        const bool preview = (kind & FILETYPE_REDUCEDIMAGE) &&
                             TIFFGetField(tiff_.get(), TIFFTAG_SUBIFD, &subdirectories, &offsets);
        if (dng || preview || photometric == PHOTOMETRIC_CFA || photometric == kLinearRaw)
            throw Error(Problem::RawCameraData);
    }

    // Every page's size, walking the directories once in order (libtiff finds the n-th by
    // walking from the first): how many pages, the budget they cost, and the canvas that
    // holds them all, for a file of frames with pages of several sizes.
    void measurePages() {
        PixelBudget budget(in_.size);
        std::uint32_t widest = 0, tallest = 0;
        pages_ = 0;
        do {
            std::uint32_t width = 0, height = 0;
            TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height);
            check();
            if (width == 0 || height == 0) fail();
            budget.spend(width, height);
            widest = std::max(widest, width), tallest = std::max(tallest, height);
            ++pages_;
        } while (TIFFReadDirectory(tiff_.get()));
        check();
        // Back to the first: the end of the walk leaves libtiff past the last.
        if (!TIFFSetDirectory(tiff_.get(), 0)) fail();
        check();
        if (pages_ > 1) {
            timing_.canvasWidth = int(widest);
            timing_.canvasHeight = int(tallest);
        }
    }

    void readPage() {
        image_.reset();
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                      sampleFormat = SAMPLEFORMAT_UINT;
        TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetField(tiff_.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        check();
        if (width == 0 || height == 0) fail();
        format_ = {};
        format_.width = int(width);
        format_.height = int(height);
        std::uint16_t extraCount = 0;
        std::uint16_t* extra = nullptr;
        TIFFGetField(tiff_.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        const int colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
        // Fewer samples than the colour kind has can't describe its pixels.
        if (samples < colours) fail();
        const bool alpha = samples > colours;
        grey_ = colours == 1;
        inverted_ = photometric == PHOTOMETRIC_MINISWHITE;
        // Colour or grey in 8 or 16 bits, without opacity or with unassociated opacity, is read
        // as it is stored, its samples side by side or in planes; everything else by libtiff's
        // RGBA interface, whose colours are multiplied by their opacity (and are divided by it
        // again here).
        const bool straight = !alpha || (extraCount == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA);
        direct_ = (bits == 8 || bits == 16) && sampleFormat == SAMPLEFORMAT_UINT &&
                  (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK ||
                   photometric == PHOTOMETRIC_MINISWHITE) &&
                  samples <= colours + 1 && straight;
        // Palette pages keep their indices, as a palette PNG or BMP does.
        palette_ = photometric == PHOTOMETRIC_PALETTE && samples == 1 &&
                   (bits == 1 || bits == 2 || bits == 4 || bits == 8) &&
                   sampleFormat == SAMPLEFORMAT_UINT;
        direct_ = direct_ || palette_;
        tiled_ = TIFFIsTiled(tiff_.get()) != 0;
        planes_ = direct_ && planar == PLANARCONFIG_SEPARATE && samples > 1;
        wide_ = direct_ && bits == 16;
        samples_ = samples;
        format_.hasAlpha = alpha;
        if (palette_) {
            format_.bitsPerPixel = bits;
            if (!readColourMap(bits)) fail();
        } else if (direct_) {
            format_.bitsPerPixel = (wide_ ? 16 : 8) * (alpha ? 4 : 3);
            if (format_.bitsPerPixel == 32) format_.masks = kAlphaMasks32;
        } else {
            char message[1024] = "";
            if (!TIFFRGBAImageOK(tiff_.get(), message)) refuseKind(bits, sampleFormat);
            image_ = std::make_unique<RgbaImage>();
            if (!TIFFRGBAImageBegin(&image_->object, tiff_.get(), 0, message))
                throw Error(Problem::UnreadableKind);
            image_->begun = true;
            // The orientation is carried as a tag, never applied to the pixels.
            image_->object.req_orientation = image_->object.orientation;
            format_.bitsPerPixel = alpha ? 32 : 24;
            if (alpha) format_.masks = kAlphaMasks32;
        }
        readTags();
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        std::uint32_t tileLength = 0;
        if (TIFFIsTiled(tiff_.get())) TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileLength);
        // Strips are decoded whole, in one call of their codec (libdeflate's for deflate, as
        // libtiff's own tools do), where one is not too large to hold: planes always. Else
        // scanlines are decoded as they are asked for, so bands of a few rows do. libtiff's
        // RGBA interface decodes whole strips or tiles too, so those bands hold whole ones. A
        // strip that claims more rows than its data holds then costs only the rows it fills.
        stripRows_ = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
        wholeStrips_ =
            direct_ && !tiled_ && !planes_ &&
            std::uint64_t{stripRows_} * TIFFScanlineSize64(tiff_.get()) <= kLargestWholeStrip;
        const std::uint32_t unit =
            direct_ && !tiled_ && !planes_ && !wholeStrips_
                ? 1
                : std::clamp<std::uint32_t>(tileLength ? tileLength : rowsPerStrip, 1, height);
        bandRows_ = std::size_t(unit) *
                    std::max<std::size_t>(1, (bands::kFewestTiledRows + unit - 1) / unit);
        bandRows_ = std::min<std::size_t>(bandRows_, height);
        band_.resize(bandRows_ * format_.bytesPerRow());
        bandStart_ = 0;
        next_ = 0;
        filled_ = false;
        if (transform_ && palette_) {
            transform_->applyToPalette(format_.palette);  // the palette is every colour here
            transform_.reset();
        }
        if (transform_) transform_->setFormat(format_);
    }

    // The colour map as libtiff's RGBA interface reads it: the high byte of each 16-bit entry,
    // unless every entry is below 256 (an old writer's 8-bit map).
    bool readColourMap(std::uint16_t bits) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tiff_.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
        const std::size_t count = std::size_t{1} << bits;
        bool eightBit = true;
        for (std::size_t i = 0; i < count; ++i)
            eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        auto level = [&](std::uint16_t v) { return std::uint32_t(eightBit ? v : v >> 8); };
        for (std::size_t i = 0; i < count; ++i)
            format_.palette.push_back(colourValue(level(red[i]), level(green[i]), level(blue[i])));
        return true;
    }

    // Samples libtiff's RGBA interface doesn't read are named by their size and kind.
    [[noreturn]] static void refuseKind(std::uint16_t bits, std::uint16_t sampleFormat) {
        if (sampleFormat == SAMPLEFORMAT_IEEEFP || sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP)
            throw Error(Problem::UnreadableSamples, {}, 0, {bits, 1});
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
            throw Error(Problem::UnreadableSamples, {}, 0, {bits, 0});
        throw Error(Problem::UnreadableKind);
    }

    // The first page's camera tags and EXIF and GPS directories, as they are stored, become
    // the EXIF block other formats carry.
    void readPhotoTags() {
        const auto order =
            (std::endian::native == std::endian::big) != (TIFFIsByteSwapped(tiff_.get()) != 0)
                ? exif::ByteOrder::Big
                : exif::ByteOrder::Little;
        const exif::Directories directories = exif::readTiffDirectories(
            [this](std::uint64_t offset, std::span<std::uint8_t> to) {
                return readAt(in_, offset, to);
            },
            order, TIFFIsBigTIFF(tiff_.get()) != 0, TIFFCurrentDirOffset(tiff_.get()));
        if (in_.failed) fail();
        if (!directories.empty()) metadata_.exif = exif::makeBlock(directories);
    }

    void readTags() {
        std::uint32_t size = 0;
        void* data = nullptr;
        if (metadata_.xmp.empty() && TIFFGetField(tiff_.get(), TIFFTAG_XMLPACKET, &size, &data) &&
            data)
            metadata_.xmp.assign(static_cast<const char*>(data), size);
        transform_.reset();
        if (TIFFGetField(tiff_.get(), TIFFTAG_ICCPROFILE, &size, &data) && data)
            transform_ = ColourTransform::toSrgb(
                {static_cast<const std::uint8_t*>(data), size}, 0,
                grey_ ? ColourTransform::Rows::Grey : ColourTransform::Rows::Colour);
        float x = 0, y = 0;
        std::uint16_t unit = RESUNIT_INCH;
        if (TIFFGetField(tiff_.get(), TIFFTAG_XRESOLUTION, &x) &&
            TIFFGetField(tiff_.get(), TIFFTAG_YRESOLUTION, &y)) {
            TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
            const double perMetre = unit == RESUNIT_CENTIMETER ? 100
                                    : unit == RESUNIT_INCH     ? 10000 / 254.0
                                                               : 0;
            if (perMetre > 0 && x > 0 && y > 0 && x * perMetre < 2e9 && y * perMetre < 2e9)
                format_.resolution = {std::int32_t(std::lround(x * perMetre)),
                                      std::int32_t(std::lround(y * perMetre))};
        }
    }

    void fillBand() {
        if (filled_) bandStart_ += bandRows_;
        filled_ = true;
        const std::size_t rows =
            std::min<std::size_t>(bandRows_, std::size_t(format_.height) - bandStart_);
        const std::size_t stride = format_.bytesPerRow();
        const auto width = std::size_t(format_.width);
        if (direct_) {
            const std::size_t sampleBytes = wide_ ? 2 : 1;
            const auto scanlineBytes = planes_ ? width * std::size_t(samples_) * sampleBytes
                                               : std::size_t(TIFFScanlineSize64(tiff_.get()));
            if (planes_)
                readPlanes(rows, sampleBytes);
            else if (tiled_)
                readTileRows(rows, scanlineBytes, 0, tileRows_);
            else if (wholeStrips_)
                readStripRows(rows, scanlineBytes, 0, tileRows_);
            else
                scanline_.resize(scanlineBytes);
            for (std::size_t r = 0; r < rows; ++r) {
                const std::uint8_t* stored = scanline_.data();
                if (tiled_ || planes_ || wholeStrips_)
                    stored = tileRows_.data() + r * scanlineBytes;
                else if (TIFFReadScanline(tiff_.get(), scanline_.data(),
                                          std::uint32_t(bandStart_ + r), 0) < 0)
                    fail();
                std::uint8_t* row = band_.data() + r * stride;
                if (palette_)
                    std::memcpy(row, stored, std::min(scanlineBytes, stride));
                else if (wide_)
                    toBgr(reinterpret_cast<const std::uint16_t*>(stored),
                          reinterpret_cast<std::uint16_t*>(row), std::uint16_t(65535));
                else
                    toBgr(stored, row, std::uint8_t(255));
                const std::size_t used = pixelBytesPerRow(format_.width, format_.bitsPerPixel);
                std::memset(row + used, 0, stride - used);
            }
        } else {
            raster_.resize(width * rows);
            image_->object.row_offset = int(bandStart_);
            image_->object.col_offset = 0;
            if (!TIFFRGBAImageGet(&image_->object, raster_.data(), std::uint32_t(width),
                                  std::uint32_t(rows)))
                fail();
            const std::size_t out = format_.hasAlpha ? 4 : 3;
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint8_t* row = band_.data() + r * stride;
                const std::uint32_t* in = raster_.data() + r * width;
                for (std::size_t x = 0; x < width; ++x) {
                    const std::uint32_t p = in[x];
                    row[x * out] = std::uint8_t(TIFFGetB(p));
                    row[x * out + 1] = std::uint8_t(TIFFGetG(p));
                    row[x * out + 2] = std::uint8_t(TIFFGetR(p));
                    if (out == 4) unmultiply(row + x * out, std::uint8_t(TIFFGetA(p)));
                }
                std::memset(row + width * out, 0, stride - width * out);
            }
        }
        check();
        if (transform_) transform_->apply(band_.data(), stride, rows);
    }

    // Samples stored in planes, each strip or tile of one sample: the band's rows of each
    // plane, interleaved as samples side by side are.
    void readPlanes(std::size_t rows, std::size_t sampleBytes) {
        const auto width = std::size_t(format_.width);
        const std::size_t planeRowBytes = width * sampleBytes;
        const std::size_t pixelBytes = std::size_t(samples_) * sampleBytes;
        tileRows_.resize(rows * width * pixelBytes);
        for (int sample = 0; sample < samples_; ++sample) {
            if (tiled_)
                readTileRows(rows, planeRowBytes, tsample_t(sample), plane_);
            else
                readStripRows(rows, planeRowBytes, tsample_t(sample), plane_);
            std::uint8_t* out = tileRows_.data() + std::size_t(sample) * sampleBytes;
            const std::uint8_t* in = plane_.data();
            for (std::size_t i = 0; i < rows * width; ++i, in += sampleBytes, out += pixelBytes)
                std::memcpy(out, in, sampleBytes);
        }
    }

    // The band's rows as stored (of one plane where samples are in planes), from its strips,
    // which the band holds whole, each decoded in one piece with its predictor undone. A strip
    // libtiff can't decode whole (a deflate stream without its end, which a streaming inflate
    // passes over) is read again a scanline at a time, as libtiff's scanlines read it.
    void readStripRows(std::size_t rows, std::size_t rowBytes, tsample_t sample, ByteBuffer& into) {
        into.resize(rows * rowBytes);
        for (std::size_t top = 0; top < rows; top += stripRows_) {
            const auto row = std::uint32_t(bandStart_ + top);
            const std::size_t stripRows = std::min<std::size_t>(stripRows_, rows - top);
            std::uint8_t* to = into.data() + top * rowBytes;
            const auto bytes = tmsize_t(stripRows * rowBytes);
            if (TIFFReadEncodedStrip(tiff_.get(), TIFFComputeStrip(tiff_.get(), row, sample), to,
                                     bytes) == bytes &&
                !errors_.failed)
                continue;
            if (in_.failed) fail();
            // The directory read again starts its codec afresh, as the scanlines need.
            errors_.failed = false;
            if (!TIFFSetDirectory(tiff_.get(), TIFFCurrentDirectory(tiff_.get()))) fail();
            for (std::size_t r = 0; r < stripRows; ++r)
                if (TIFFReadScanline(tiff_.get(), to + r * rowBytes, row + std::uint32_t(r),
                                     sample) < 0)
                    fail();
        }
    }

    // The band's rows as stored (of one plane where samples are in planes), gathered from its
    // tiles, which are read as libtiff's own tools read them (a last tile padded beyond its
    // size is read too).
    void readTileRows(std::size_t rows, std::size_t scanlineBytes, tsample_t sample,
                      ByteBuffer& into) {
        std::uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0) fail();
        const std::size_t pixelBytes = scanlineBytes / std::size_t(format_.width);
        const std::size_t tileRowBytes = std::size_t(tileWidth) * pixelBytes;
        tile_.resize(std::size_t(TIFFTileSize64(tiff_.get())));
        into.resize(rows * scanlineBytes);
        for (std::size_t top = 0; top < rows; top += tileLength) {
            for (std::uint32_t x = 0; x < std::uint32_t(format_.width); x += tileWidth) {
                if (TIFFReadTile(tiff_.get(), tile_.data(), x, std::uint32_t(bandStart_ + top), 0,
                                 sample) < 0)
                    fail();
                const std::size_t bytes =
                    std::min<std::size_t>(tileWidth, std::size_t(format_.width) - x) * pixelBytes;
                for (std::size_t r = 0; r < tileLength && top + r < rows; ++r)
                    std::memcpy(into.data() + (top + r) * scanlineBytes + x * pixelBytes,
                                tile_.data() + r * tileRowBytes, bytes);
            }
        }
    }

    // Stored samples, red first, as blue, green, red and opacity; grey as all three.
    template <typename Sample>
    void toBgr(const Sample* in, Sample* out, Sample opaque) const {
        const std::size_t step = format_.samplesPerPixel();
        for (int x = 0; x < format_.width; ++x, in += samples_, out += step) {
            if (grey_) {
                const Sample g = inverted_ ? Sample(opaque - in[0]) : in[0];
                out[0] = out[1] = out[2] = g;
                if (step == 4) out[3] = in[1];
            } else {
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
                if (step == 4) out[3] = in[3];
            }
        }
    }

    // Colours multiplied by their opacity, divided again: round(c × 255 / a).
    static void unmultiply(std::uint8_t* bgra, std::uint8_t alpha) {
        bgra[3] = alpha;
        for (int i = 0; i < 3; ++i)
            bgra[i] =
                alpha == 0 ? 0 : std::uint8_t(std::min(255u, (bgra[i] * 255u + alpha / 2) / alpha));
    }

    Input in_;
    Errors errors_;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff_{nullptr, TIFFClose};
    std::unique_ptr<RgbaImage> image_;
    int pages_ = 1;
    FrameTiming timing_;
    PictureFormat format_;
    Metadata metadata_;
    std::optional<ColourTransform> transform_;
    bool direct_ = false, tiled_ = false, wide_ = false, grey_ = false, inverted_ = false;
    bool palette_ = false, planes_ = false, wholeStrips_ = false;
    int samples_ = 3;
    std::uint32_t stripRows_ = 1;
    // Left untouched until rows are decoded into them: a band as large as a strip claims
    // to be costs no more memory than the rows the file's data fills.
    ByteBuffer band_;
    std::vector<std::uint32_t, LargeBufferAllocator<std::uint32_t>> raster_;
    std::vector<std::uint8_t> scanline_;
    ByteBuffer tile_, tileRows_, plane_;
    std::size_t bandStart_ = 0, bandRows_ = 0, next_ = 0;
    bool filled_ = false;
};

}  // namespace

std::unique_ptr<RowSource> openTiffRows(InputFile& input, ByteBuffer prefix) {
    return std::make_unique<TiffSource>(input, std::move(prefix));
}

}  // namespace velmiro
