// SPDX-License-Identifier: MIT
#include "formats/bmp/bmp_rows.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "formats/bmp/bmp_config.h"
#include "formats/bmp/bmp_format.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "formats/raster/picture_rows.h"
#include "formats/raster/row_layouts.h"

namespace velmiro {
namespace {

// A palette file's pixel data as it is stored, for the sink to copy with a new colour table.
class BmpPaletteFile : public PaletteFile {
  public:
    virtual const PictureFormat& pictureFormat() const = 0;
    virtual bmp::Compression compression() const = 0;
    virtual bool topDown() const = 0;
    virtual std::size_t pixelDataBytes() const = 0;
    // A fault of the input is thrown as PaletteFileReadFailure.
    virtual void copyPixelData(ByteSink& out) = 0;
};

// Palettes of the depths a BMP file is written in.
bool copiedAsStored(const PictureFormat& format) {
    return format.bitsPerPixel == 1 || format.bitsPerPixel == 4 || format.bitsPerPixel == 8;
}

// The stored rows of an uncompressed file, in the file's order.
class StoredBmpRows : public RowSource, BmpPaletteFile {
  public:
    // `fileStart`: where the file starts in its descriptor, read from there on; -1 where
    // unknown.
    StoredBmpRows(InputFile& input, ByteBuffer prefix, const BmpLayout& layout, off_t fileStart)
        : stored_(input, std::move(prefix), layout),
          order_(layout.topDown ? RowOrder::TopFirst : RowOrder::BottomFirst),
          format_(layout.format.normalized()),
          fd_(input.descriptor()),
          dataStart_(fileStart < 0 ? -1 : fileStart + off_t(layout.pixelDataOffset)) {}
    const PictureFormat& format() const override { return format_; }
    RowOrder order() const override { return order_; }
    void readRows(std::uint8_t* first, std::size_t count) override {
        if (held_.empty()) return stored_.readBlock(first, count);
        const std::size_t size = count * format_.bytesPerRow();
        std::copy_n(held_.data() + heldAt_, size, first);
        heldAt_ += size;
    }
    PaletteFile* paletteFile() override {
        return copiedAsStored(format_) && !read_ ? this : nullptr;
    }

  private:
    const PictureFormat& pictureFormat() const override { return format_; }
    bmp::Compression compression() const override { return bmp::Compression::Rgb; }
    bool topDown() const override { return order_ == RowOrder::TopFirst; }
    std::size_t pixelDataBytes() const override { return format_.pixelBytes(); }

    void copyPixelData(ByteSink& out) override {
        if (!held_.empty()) return out.write(held_);
        read_ = true;  // a stream is copied once
        if (dataStart_ >= 0) return copyFromFile(out);
        const std::size_t stride = format_.bytesPerRow();
        const auto height = std::size_t(format_.height);
        const std::size_t rows =
            std::clamp<std::size_t>((std::size_t{1} << 20) / stride, 1, height);
        ByteBuffer band(rows * stride);
        for (std::size_t done = 0; done < height; done += rows) {
            const std::size_t count = std::min(rows, height - done);
            try {
                stored_.readBlock(band.data(), count);
            } catch (const Error& e) {
                throw PaletteFileReadFailure{e};
            }
            out.write({band.data(), count * stride});
        }
    }

    // The rows copied from the file as they lie in it, their padding too; the last row's
    // padding, which may be missing, made up.
    void copyFromFile(ByteSink& out) {
        const std::uint64_t size = format_.pixelBytes();
        const std::uint64_t copied = out.copyFrom(fd_, std::uint64_t(dataStart_), size);
        const std::uint64_t padding =
            format_.bytesPerRow() - pixelBytesPerRow(format_.width, format_.bitsPerPixel);
        if (copied + padding < size) throw PaletteFileReadFailure{Error(Problem::ReadError)};
        const std::vector<std::uint8_t> zeros(std::size_t(size - copied), 0);
        out.write(zeros);
    }

    void hold() override {
        if (!held_.empty()) return;
        ByteBuffer held(format_.pixelBytes());
        stored_.readBlock(held.data(), std::size_t(format_.height));
        held_ = std::move(held);
    }

    StoredRows stored_;
    RowOrder order_;
    PictureFormat format_;
    bool read_ = false;
    int fd_;
    off_t dataStart_;  // where the rows lie in fd_
    ByteBuffer held_;  // every row, for an input read once
    std::size_t heldAt_ = 0;
};

// A palette file held whole, its rows uncompressed or coded in runs: checked when it is opened
// (the runs walked) and decoded only when its rows are first read.
class HeldBmpFile : public RowSource, BmpPaletteFile {
  public:
    HeldBmpFile(ByteBuffer file, const BmpLayout& layout)
        : file_(std::move(file)), format_(layout.format.normalized()) {
        config_ = bmp::decodeConfig(file_);
        // A picture that can't be held is refused as it is opened, as one decoded then is.
        bmp::checkMemoryFor(config_.width, config_.height, config_.bitsPerPixel);
        if (config_.pixelDataOffset > file_.size()) bmp::failRead();
        if (config_.coding == bmp::Coding::RunLength) {
            dataBytes_ = bmp::runLengthBytes(
                config_, std::span<const std::uint8_t>(file_).subspan(config_.pixelDataOffset));
        } else {
            if (file_.size() < layout.rowsEnd()) bmp::failRead();
            dataBytes_ = format_.pixelBytes();
        }
    }
    const PictureFormat& format() const override { return format_; }
    void readRows(std::uint8_t* first, std::size_t count) override {
        if (!rows_) rows_ = std::make_unique<PictureRows>(decodeBmp(file_));
        rows_->readRows(first, count);
    }
    PaletteFile* paletteFile() override { return this; }

  private:
    const PictureFormat& pictureFormat() const override { return format_; }
    bmp::Compression compression() const override { return config_.compression; }
    bool topDown() const override { return config_.topDown; }
    std::size_t pixelDataBytes() const override { return dataBytes_; }
    // The last stored row's padding may be missing: it is made up.
    void copyPixelData(ByteSink& out) override {
        const std::size_t held = std::min(dataBytes_, file_.size() - config_.pixelDataOffset);
        out.write(std::span<const std::uint8_t>(file_).subspan(config_.pixelDataOffset, held));
        out.write(std::vector<std::uint8_t>(dataBytes_ - held, 0));
    }
    void hold() override {}  // held whole

    ByteBuffer file_;
    PictureFormat format_;
    bmp::BmpConfig config_;
    std::size_t dataBytes_ = 0;
    std::unique_ptr<PictureRows> rows_;
};

// A palette file coded in runs, read in place from a regular file: its runs checked as they
// are read, a piece at a time, when it is opened; its pixel data copied from the file by the
// kernel, and read whole and decoded only when its rows are read.
class RunLengthBmpFile : public RowSource, BmpPaletteFile {
  public:
    RunLengthBmpFile(int fd, off_t fileStart, std::size_t fileSize, const bmp::BmpConfig& config,
                     const BmpLayout& layout)
        : fd_(fd),
          fileStart_(fileStart),
          fileSize_(fileSize),
          config_(config),
          format_(layout.format.normalized()) {
        bmp::checkMemoryFor(config_.width, config_.height, config_.bitsPerPixel);
        if (config_.pixelDataOffset > fileSize_) bmp::failRead();
        walkRuns();
    }
    const PictureFormat& format() const override { return format_; }
    void readRows(std::uint8_t* first, std::size_t count) override {
        if (!rows_) {
            hold();
            rows_ = std::make_unique<PictureRows>(decodeBmp(held_));
        }
        rows_->readRows(first, count);
    }
    PaletteFile* paletteFile() override { return this; }

  private:
    const PictureFormat& pictureFormat() const override { return format_; }
    bmp::Compression compression() const override { return config_.compression; }
    bool topDown() const override { return config_.topDown; }
    std::size_t pixelDataBytes() const override { return dataBytes_; }
    void copyPixelData(ByteSink& out) override {
        if (!held_.empty())
            return out.write(
                std::span<const std::uint8_t>(held_).subspan(config_.pixelDataOffset, dataBytes_));
        const std::uint64_t at = std::uint64_t(fileStart_) + config_.pixelDataOffset;
        if (out.copyFrom(fd_, at, dataBytes_) != dataBytes_)
            throw PaletteFileReadFailure{Error(Problem::ReadError)};
    }
    // The file as it was opened: one cut short since is an error.
    void hold() override {
        if (!held_.empty()) return;
        ByteBuffer held(fileSize_);
        if (readAt(std::uint64_t(fileStart_), held) != fileSize_) bmp::failRead();
        held_ = std::move(held);
    }

    // The pixel data to the file's end, read a piece at a time into the one buffer.
    void walkRuns() {
        bmp::RunLengthWalk walk(config_);
        std::vector<std::uint8_t> piece(kPieceBytes);
        std::uint64_t at = std::uint64_t(fileStart_) + config_.pixelDataOffset;
        std::size_t kept = 0;  // bytes of the piece before not yet walked
        for (;;) {
            const std::size_t got = readAt(at, {piece.data() + kept, piece.size() - kept});
            at += got;
            const std::size_t size = kept + got;
            const bool last = size < piece.size();
            const std::size_t before = walk.position();
            if (walk.walk({piece.data(), size}, last)) break;
            const std::size_t walked = walk.position() - before;
            kept = size - walked;
            std::copy(piece.begin() + std::ptrdiff_t(walked), piece.begin() + std::ptrdiff_t(size),
                      piece.begin());
        }
        dataBytes_ = walk.position();
    }
    static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

    // Reads into `to` from `offset` in the descriptor; how many bytes there were.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> to) const {
        std::size_t done = 0;
        while (done < to.size()) {
            const ssize_t got =
                ::pread(fd_, to.data() + done, to.size() - done, off_t(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) bmp::failRead();
            if (got == 0) break;
            done += std::size_t(got);
        }
        return done;
    }

    int fd_;
    off_t fileStart_;  // where the file starts in fd_
    std::size_t fileSize_;
    bmp::BmpConfig config_;
    PictureFormat format_;
    std::size_t dataBytes_ = 0;
    ByteBuffer held_;  // the file whole, once its rows are read or it is held
    std::unique_ptr<PictureRows> rows_;
};

class BmpSink : public RowSink {
  public:
    explicit BmpSink(ByteSink& out) : out_(out) {}

    PictureFormat accepted(const PictureFormat& format) const override {
        // A palette's opacities have no place in a BMP's colour table: its colours are
        // written as 32-bit pixels with alpha instead.
        if (!format.paletteAlpha.empty()) return withDepth(format, 32);
        PictureFormat result = format;
        switch (format.bitsPerPixel) {
            case 2:
                result.bitsPerPixel = 4;
                break;
            case 48:
                result.bitsPerPixel = 24;
                break;
            case 64:
                result.bitsPerPixel = format.hasAlpha ? 32 : 24;
                break;
            default:
                break;
        }
        if (result.bitsPerPixel == 32 && result.hasByteSamples())
            result.masks = result.hasAlpha ? kAlphaMasks32 : kDefaultMasks32;
        if (result.bitsPerPixel == 24) result.hasAlpha = false;
        return result;
    }
    RowOrder order() const override { return RowOrder::BottomFirst; }
    bool encodesSlowly() const override { return false; }  // the rows are copied out as they are
    Metadata leftOut(const Metadata& metadata) const override { return metadata; }  // no room

    void begin(const PictureFormat& format, const Metadata&, const FrameTiming&) override {
        stride_ = format.bytesPerRow();
        out_.write(encodeBmpHeaders(format));
    }

    // The headers begin() writes, the new colour table among them, saying how the pixel data
    // is stored; then the data as it is.
    bool copyWithColours(PaletteFile& file, const ColourTableChange& change,
                         const Metadata&) override {
        auto* bmp = dynamic_cast<BmpPaletteFile*>(&file);
        if (!bmp || stride_ != 0) return false;
        PictureFormat format = bmp->pictureFormat();
        change(format.palette);
        std::vector<std::uint8_t> headers = encodeBmpHeaders(format);
        const std::size_t data = bmp->pixelDataBytes();
        storeLittleEndian(&headers[2], 4, std::uint32_t(headers.size() + data));
        if (bmp->topDown()) storeLittleEndian(&headers[22], 4, std::uint32_t(-format.height));
        storeLittleEndian(&headers[30], 4, std::uint32_t(bmp->compression()));
        storeLittleEndian(&headers[34], 4, std::uint32_t(data));
        out_.write(headers);
        bmp->copyPixelData(out_);
        return true;
    }
    void writeRows(const std::uint8_t* first, std::size_t count) override {
        out_.write({first, count * stride_});
    }
    void finish() override {}

  private:
    ByteSink& out_;
    std::size_t stride_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openBmpRows(InputFile& input, ByteBuffer prefix) {
    const std::optional<BmpLayout> layout = readBmpLayout(input, prefix);
    if (!layout) throw Error(Problem::ReadError);
    const PictureFormat format = layout->format.normalized();
    const int bits = format.bitsPerPixel;
    const bool rowsAsTheyAre =
        bits <= 8 || bits == 24 || (bits == 32 && format.masks.hasByteChannels());
    // Streamed only where the file is known to hold every row, so nothing is written from a
    // file that turns out to be short.
    if (layout->storedAsRows && rowsAsTheyAre && input.isRegularFile() &&
        input.sizeHint() >= layout->rowsEnd()) {
        const off_t at = ::lseek(input.descriptor(), 0, SEEK_CUR);
        const off_t start = at >= off_t(prefix.size()) ? at - off_t(prefix.size()) : -1;
        return std::make_unique<StoredBmpRows>(input, std::move(prefix), *layout, start);
    }
    // A palette file whose rows are copied as they are stored is held whole, undecoded; one
    // coded in runs is read in place where it can be.
    const bmp::BmpConfig config = bmp::decodeConfig(prefix);
    const bool copied = copiedAsStored(format) && config.profileSize == 0;
    if (config.coding == bmp::Coding::RunLength && copied && input.isRegularFile()) {
        const off_t at = ::lseek(input.descriptor(), 0, SEEK_CUR);
        const off_t start = at - off_t(prefix.size());
        if (at >= off_t(prefix.size()) && input.sizeHint() >= std::size_t(at))
            return std::make_unique<RunLengthBmpFile>(
                input.descriptor(), start, input.sizeHint() - std::size_t(start), config, *layout);
    }
    if ((config.coding == bmp::Coding::RunLength || config.coding == bmp::Coding::Rows) &&
        copiedAsStored(format) && config.profileSize == 0) {
        input.readUpTo(prefix, bmp::kMaxFileBytes);
        return std::make_unique<HeldBmpFile>(std::move(prefix), *layout);
    }
    return std::make_unique<PictureRows>(readBmpPixels(input, std::move(prefix), *layout));
}

std::unique_ptr<RowSink> makeBmpSink(ByteSink& out) {
    return std::make_unique<BmpSink>(out);
}

}  // namespace velmiro
