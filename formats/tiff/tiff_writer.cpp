// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/processors.h"
#include "base/temporary_folder.h"
#include "formats/deflate/band_deflate.h"
#include "formats/exif/directories.h"
#include "formats/exif/thumbnail.h"
#include "formats/raster/row_layouts.h"
#include "formats/tiff/tiff_palette_file.h"
#include "formats/tiff/tiff_rows.h"

namespace velmiro {
namespace {

constexpr std::size_t kStripBytes = 64 * 1024;
// The largest strip or tile a copy takes as it is stored, as libtiff's reading would allocate.
constexpr std::size_t kLargestStored = std::size_t{256} << 20;

// libtiff goes back in the file it writes (each page's directory points at its strips): it
// writes straight into the save's new file where it is given one, else (a pipe, a device)
// into an unnamed temporary file, read out at the end.
struct Scratch {
    // A strip given to libtiff as `kCopied` is written from the input file instead: libtiff
    // passes a raw strip's bytes to writeProc untouched, and only there are they needed.
    struct Copy {
        int fd = -1;
        std::uint64_t offset = 0;
        bool inputFailed = false;  // the input ended or could not be read
    };
    int fd = -1;
    Copy copy;
    bool owned = false;  // a temporary file of its own, not the output
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    std::string place;   // the temporary folder, for a temporary file
    int writeError = 0;  // why a write failed (a full disk, say)
    explicit Scratch(int output) {
        if (output >= 0) {
            fd = output;
            return;
        }
        owned = true;
        place = temporaryFolder();
        fd = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string name = place + "/velmiro-tiff-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0) ::unlink(name.c_str());
        }
        if (fd < 0) throw Error(Problem::TemporaryFolder, place, errno);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (owned) ::close(fd);
    }
};

tmsize_t readProc(thandle_t handle, void* to, tmsize_t size) {
    auto* s = static_cast<Scratch*>(handle);
    const ssize_t got = ::pread(s->fd, to, std::size_t(size), off_t(s->position));
    if (got > 0) s->position += std::uint64_t(got);
    return got;
}
// Stands for the bytes of the input strip a copy writes; never read.
std::uint8_t kCopied = 0;

// `size` bytes of the input from `s.copy` on, written at the scratch file's position: in the
// kernel, file to file, where the system can; else read and written, which tells whether the
// input or the output failed.
bool copyFromInput(Scratch& s, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        auto from = off_t(s.copy.offset + done), to = off_t(s.position + done);
        const ssize_t copied = ::copy_file_range(s.copy.fd, &from, s.fd, &to, size - done, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied == 0) {  // the input ends before
            s.copy.inputFailed = true;
            return false;
        }
        if (copied < 0) break;
        done += std::uint64_t(copied);
    }
    std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(size - done, 1 << 20)));
    while (done < size) {
        const ssize_t got =
            ::pread(s.copy.fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done),
                    off_t(s.copy.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            s.copy.inputFailed = true;
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(s.fd, buffer.data() + put, std::size_t(got - put),
                                       off_t(s.position + done + std::uint64_t(put)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                s.writeError = n < 0 ? errno : ENOSPC;
                return false;
            }
            put += n;
        }
        done += std::uint64_t(got);
    }
    return true;
}

tmsize_t writeProc(thandle_t handle, void* from, tmsize_t size) {
    auto* s = static_cast<Scratch*>(handle);
    if (from == &kCopied) {
        if (!copyFromInput(*s, std::uint64_t(size))) return -1;
        s->position += std::uint64_t(size);
        s->size = std::max(s->size, s->position);
        return size;
    }
    std::size_t done = 0;
    while (done < std::size_t(size)) {
        const ssize_t put = ::pwrite(s->fd, static_cast<const char*>(from) + done,
                                     std::size_t(size) - done, off_t(s->position + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            s->writeError = put < 0 ? errno : ENOSPC;
            return -1;
        }
        done += std::size_t(put);
    }
    s->position += done;
    s->size = std::max(s->size, s->position);
    return size;
}
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<Scratch*>(handle);
    const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->size;
    s->position = base + offset;
    return s->position;
}
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t handle) {
    return static_cast<Scratch*>(handle)->size;
}
int onMessage(TIFF*, void* user, const char*, const char*, va_list) {
    if (user) *static_cast<bool*>(user) = true;
    return 1;
}

class TiffSink : public RowSink {
  public:
    TiffSink(ByteSink& out, unsigned threads)
        : out_(out), threads_(threads), scratch_(out.freshFile()) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onMessage, &failed_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onMessage, nullptr);
        tiff_.reset(TIFFClientOpenExt("output", "w", &scratch_, readProc, writeProc, seekProc,
                                      closeProc, sizeProc, nullptr, nullptr, options));
        TIFFOpenOptionsFree(options);
        if (!tiff_) throw Error(Problem::EncoderFailed);
    }

    // Palettes stay palettes, but a TIFF colour map has no opacities: such a palette's colours
    // become RGBA samples.
    PictureFormat accepted(const PictureFormat& format) const override {
        if (format.isIndexed() && format.paletteAlpha.empty()) return format;
        return asColourSamples(format, true, true);
    }

    // XMP is a tag of its own; EXIF's camera tags are the first page's, and its EXIF and GPS
    // directories are directories of the file, but not its thumbnail: a TIFF's pages are
    // pictures. The formats' texts and records aren't carried.
    bool holdsManyPictures() const override { return true; }
    Metadata leftOut(const Metadata& metadata) const override {
        Metadata left = metadata;
        left.xmp.clear();
        if (exif::parseBlock(metadata.exif)) {
            const auto thumbnail = exif::thumbnailIn(metadata.exif);
            left.exif = thumbnail ? std::vector<std::uint8_t>(thumbnail->begin(), thumbnail->end())
                                  : std::vector<std::uint8_t>{};
        }
        return left;
    }

    void begin(const PictureFormat& format, const Metadata& metadata, const FrameTiming&) override {
        if (pages_++ > 0) {
            finishStrips();
            writeDirectory();
        }
        setPageTags(format, metadata, COMPRESSION_ADOBE_DEFLATE);
        // Strips of about 64 KiB: fewer entries and deflate streams than libtiff's 8 KiB.
        rowsPerStrip_ = std::uint32_t(std::max<std::size_t>(1, kStripBytes / format.bytesPerRow()));
        TIFFSetField(tiff_.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
        checkFailure();
        startStrips();
    }

    // The page's tags as begin() sets them, the new colour map among them, and its strips or
    // tiles as they are stored, compressed as they are.
    bool copyWithColours(PaletteFile& file, const ColourTableChange& change,
                         const Metadata& metadata) override {
        auto* palette = dynamic_cast<TiffPaletteFile*>(&file);
        if (!palette || pages_ > 0) return false;
        TIFF* in = palette->page();
        std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fillOrder);
        if (!kept(compression)) return false;
        PictureFormat format = palette->pictureFormat();
        change(format.palette);
        pages_ = 1;
        setPageTags(format, metadata, compression);
        TIFF* t = tiff_.get();
        std::uint16_t predictor = PREDICTOR_NONE;
        if (compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS &&
            TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor))
            TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
        if (fillOrder != FILLORDER_MSB2LSB) TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder);
        const bool tiled = TIFFIsTiled(in) != 0;
        std::uint32_t width = 0, length = 0;
        if (tiled) {
            TIFFGetField(in, TIFFTAG_TILEWIDTH, &width);
            TIFFGetField(in, TIFFTAG_TILELENGTH, &length);
            TIFFSetField(t, TIFFTAG_TILEWIDTH, width);
            TIFFSetField(t, TIFFTAG_TILELENGTH, length);
        } else {
            TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &length);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, length);
        }
        checkFailure();
        copyStored(in, tiled, palette->placement());
        finish();
        return true;
    }

    void writeRows(const std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        const std::size_t rowBytes = pixelBytesPerRow(format_.width, format_.bitsPerPixel);
        for (std::size_t r = 0; r < count; ++r) {
            std::vector<std::uint8_t>& strip = strips_->nextInput();
            strip.insert(strip.end(), first + r * stride, first + r * stride + rowBytes);
            ++nextRow_;
            if (++rowsInStrip_ == rowsPerStrip_) {
                rowsInStrip_ = 0;
                strips_->submit(nextRow_ == std::uint32_t(format_.height));
            }
        }
        checkFailure();
    }

    void finish() override {
        finishStrips();
        writeDirectory();
        tiff_.reset();  // flushed and closed
        checkFailure();
        if (photo_ && !(photo_->exif.empty() && photo_->gps.empty())) appendSubdirectories();
        if (!scratch_.owned) return;  // written in place
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        for (std::uint64_t at = 0; at < scratch_.size;) {
            const ssize_t got =
                ::pread(scratch_.fd, buffer.data(),
                        std::min<std::uint64_t>(buffer.size(), scratch_.size - at), off_t(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                throw Error(Problem::TemporaryFolder, scratch_.place, got < 0 ? errno : EIO);
            out_.write({buffer.data(), std::size_t(got)});
            at += std::uint64_t(got);
        }
    }

  private:
    // The compressions whose data a copy keeps, needing no tags but their own.
    static bool kept(std::uint16_t compression) {
        return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
               compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
               compression == COMPRESSION_PACKBITS;
    }

    // Each strip or tile read as it is stored and written so. A fault reading it is the
    // input's.
    // From a regular file, each is copied from there by the kernel instead.
    void copyStored(TIFF* in, bool tiled, std::optional<TiffPaletteFile::Placement> file) {
        const std::uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
        std::vector<std::uint8_t> stored;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t size = TIFFGetStrileByteCount(in, i);
            if (size > std::uint64_t(kLargestStored))
                throw PaletteFileReadFailure{Error(Problem::InvalidPicture)};
            const std::uint64_t offset = TIFFGetStrileOffset(in, i);
            if (file && size > 0 && offset <= file->size && size <= file->size - offset) {
                scratch_.copy = {file->fd, file->start + offset, false};
                const tmsize_t written =
                    tiled ? TIFFWriteRawTile(tiff_.get(), i, &kCopied, tmsize_t(size))
                          : TIFFWriteRawStrip(tiff_.get(), i, &kCopied, tmsize_t(size));
                if (scratch_.copy.inputFailed)
                    throw PaletteFileReadFailure{Error(Problem::ReadError)};
                if (written < 0) fail();
                continue;
            }
            stored.resize(std::size_t(size));
            const tmsize_t read = tiled ? TIFFReadRawTile(in, i, stored.data(), tmsize_t(size))
                                        : TIFFReadRawStrip(in, i, stored.data(), tmsize_t(size));
            if (read != tmsize_t(size)) throw PaletteFileReadFailure{Error(Problem::ReadError)};
            const tmsize_t written = tiled ? TIFFWriteRawTile(tiff_.get(), i, stored.data(), read)
                                           : TIFFWriteRawStrip(tiff_.get(), i, stored.data(), read);
            if (written < 0) fail();
        }
        checkFailure();
    }

    // The tags of a page of `format`, its pixels stored by `compression`: its size and kind,
    // its colour map, resolution, and the first page's metadata.
    void setPageTags(const PictureFormat& format, const Metadata& metadata,
                     std::uint16_t compression) {
        format_ = format;
        TIFF* t = tiff_.get();
        const bool indexed = format.isIndexed();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(format.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(format.height));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        if (indexed) {
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(format.bitsPerPixel));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            const std::size_t entries = std::size_t{1} << format.bitsPerPixel;
            map_.assign(3 * entries, 0);
            for (std::size_t i = 0; i < entries && i < format.palette.size(); ++i) {
                map_[i] = std::uint16_t(redOf(format.palette[i]) * 257);
                map_[entries + i] = std::uint16_t(greenOf(format.palette[i]) * 257);
                map_[2 * entries + i] = std::uint16_t(blueOf(format.palette[i]) * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, map_.data(), map_.data() + entries,
                         map_.data() + 2 * entries);
        } else {
            const int samples = format.samplesPerPixel();
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(format.hasWideSamples() ? 16 : 8));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(samples));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            if (samples == 4) {
                const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
            }
        }
        const Resolution r = format.resolution;
        if (r.xPixelsPerMetre > 0 && r.yPixelsPerMetre > 0) {
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, float(r.xPixelsPerMetre / 100.0));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, float(r.yPixelsPerMetre / 100.0));
        }
        if (pages_ == 1 && !metadata.xmp.empty())
            TIFFSetField(t, TIFFTAG_XMLPACKET, std::uint32_t(metadata.xmp.size()),
                         metadata.xmp.data());
        if (pages_ == 1) setPhotoTags(metadata);
    }

    // The page's strips are made ready (samples in TIFF's order, the horizontal predictor
    // applied) and deflated, each a zlib stream of its own, on every processor, and written
    // by libtiff as they are, in order.
    void startStrips() {
        const PictureFormat format = format_;
        const std::size_t rowBytes = pixelBytesPerRow(format.width, format.bitsPerPixel);
        strips_ = std::make_unique<BandDeflate>(
            BandDeflate::Settings{
                6, 0,
                BandDeflate::threadsFor(
                    (std::size_t(format.height) + rowsPerStrip_ - 1) / rowsPerStrip_, threads_),
                true},
            [format, rowBytes](std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& strip) {
                strip.swap(rows);  // made ready in place
                for (std::size_t at = 0; at + rowBytes <= strip.size(); at += rowBytes)
                    toFileOrder(format, strip.data() + at);
            },
            [this](std::span<const std::uint8_t> stream) {
                if (TIFFWriteRawStrip(tiff_.get(), stripsWritten_++,
                                      const_cast<std::uint8_t*>(stream.data()),
                                      tmsize_t(stream.size())) < 0)
                    fail();
            });
        nextRow_ = rowsInStrip_ = stripsWritten_ = 0;
    }

    void finishStrips() {
        if (!strips_) return;
        strips_->finish();
        strips_.reset();
        checkFailure();
    }

    // EXIF's camera tags become the first page's tags. Its EXIF and GPS directories are
    // written after the file, where the main directory's pointers to them are set then:
    // libtiff's own way would write that directory twice.
    void setPhotoTags(const Metadata& metadata) {
        photo_ = exif::parseBlock(metadata.exif);
        if (!photo_) return;
        TIFF* t = tiff_.get();
        if (const auto orientation = exif::orientationOf(*photo_))
            TIFFSetField(t, TIFFTAG_ORIENTATION, *orientation);
        for (const exif::Entry& e : photo_->photo) {
            if (e.type == 2) {  // text, up to its first zero
                const std::string text(e.value.begin(),
                                       std::find(e.value.begin(), e.value.end(), 0));
                TIFFSetField(t, e.tag, text.c_str());
            }
        }
        if (!photo_->exif.empty()) TIFFSetField(t, TIFFTAG_EXIFIFD, std::uint64_t{0});
        if (!photo_->gps.empty()) TIFFSetField(t, TIFFTAG_GPSIFD, std::uint64_t{0});
    }

    // The EXIF and GPS directories, at the end of the file just closed, and the first page's
    // pointers to them.
    void appendSubdirectories() {
        std::uint8_t header[8];
        readScratch(0, header);
        const auto order = header[0] == 'M' ? exif::ByteOrder::Big : exif::ByteOrder::Little;
        const std::uint64_t first = exif::load(header + 4, 4, order);
        std::uint8_t countField[2];
        readScratch(first, countField);
        std::vector<std::uint8_t> entries(12 * exif::load(countField, 2, order));
        readScratch(first + 2, entries);
        const std::uint64_t at = scratch_.size + (scratch_.size & 1);
        if (at > 0xFFFF'0000) fail();  // a classic TIFF's offsets are 32-bit
        const exif::LaidOut laid = exif::layOutSubdirectories(*photo_, order, std::uint32_t(at));
        scratch_.position = at;
        if (writeProc(&scratch_, const_cast<std::uint8_t*>(laid.bytes.data()),
                      tmsize_t(laid.bytes.size())) < 0)
            fail();
        for (std::size_t i = 0; i < entries.size(); i += 12) {
            const auto tag = exif::load(entries.data() + i, 2, order);
            const std::uint32_t to = tag == exif::kExifDirectory  ? laid.exifAt
                                     : tag == exif::kGpsDirectory ? laid.gpsAt
                                                                  : 0;
            if (to == 0) continue;
            std::uint8_t value[4];
            exif::store(value, 4, to, order);
            scratch_.position = first + 2 + i + 8;
            if (writeProc(&scratch_, value, 4) < 0) fail();
        }
    }

    void readScratch(std::uint64_t offset, std::span<std::uint8_t> to) {
        if (::pread(scratch_.fd, to.data(), to.size(), off_t(offset)) != ssize_t(to.size()))
            throw Error(Problem::EncoderFailed);
    }

    void writeDirectory() {
        if (!TIFFWriteDirectory(tiff_.get())) fail();
    }
    void checkFailure() const {
        if (failed_ || scratch_.writeError) fail();
    }
    // A write error is the output's or the temporary file's (a full disk, above all), else
    // libtiff's own.
    [[noreturn]] void fail() const {
        if (scratch_.writeError && !scratch_.owned)
            throw Error(Problem::CannotWrite, {}, scratch_.writeError);
        if (scratch_.writeError)
            throw Error(Problem::TemporaryFolder, scratch_.place, scratch_.writeError);
        throw Error(Problem::EncoderFailed);
    }

    // Rows come blue first; TIFF keeps red first.
    // A row's samples in TIFF's order (red first), each then less the one a pixel before it
    // (the horizontal predictor), as libtiff's writing would make them.
    static void toFileOrder(const PictureFormat& format, std::uint8_t* row) {
        if (format.isIndexed()) return;
        const auto width = std::size_t(format.width);
        const std::size_t samples = format.samplesPerPixel();
        if (format.hasWideSamples()) {
            // Samples of the machine's byte order, which the file is written in.
            auto sample = [row](std::size_t i) {
                std::uint16_t v;
                std::memcpy(&v, row + 2 * i, 2);
                return v;
            };
            auto set = [row](std::size_t i, std::uint16_t v) { std::memcpy(row + 2 * i, &v, 2); };
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint16_t blue = sample(x * samples);
                set(x * samples, sample(x * samples + 2));
                set(x * samples + 2, blue);
            }
            for (std::size_t i = width * samples; i-- > samples;)
                set(i, std::uint16_t(sample(i) - sample(i - samples)));
        } else {
            for (std::size_t x = 0; x < width; ++x)
                std::swap(row[x * samples], row[x * samples + 2]);
            for (std::size_t i = width * samples; i-- > samples;)
                row[i] = std::uint8_t(row[i] - row[i - samples]);
        }
    }

    ByteSink& out_;
    unsigned threads_;
    Scratch scratch_;
    bool failed_ = false;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff_{nullptr, TIFFClose};
    PictureFormat format_;
    int pages_ = 0;
    std::vector<std::uint16_t> map_;
    std::unique_ptr<BandDeflate> strips_;  // before tiff_ goes, its strips are given up
    std::uint32_t rowsPerStrip_ = 1, rowsInStrip_ = 0, stripsWritten_ = 0, nextRow_ = 0;
    std::optional<exif::Directories> photo_;
};

}  // namespace

std::unique_ptr<RowSink> makeTiffSink(ByteSink& out, unsigned threads) {
    return std::make_unique<TiffSink>(out, threads);
}

}  // namespace velmiro
