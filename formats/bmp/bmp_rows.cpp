// SPDX-License-Identifier: MIT
#include "formats/bmp/bmp_rows.h"

#include <optional>

#include "base/error.h"

#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "formats/raster/picture_rows.h"
#include "formats/raster/row_layouts.h"

namespace velmiro {
namespace {

// The stored rows of an uncompressed file, in the file's order.
class StoredBmpRows : public RowSource {
  public:
    StoredBmpRows(InputFile& input, ByteBuffer prefix, const BmpLayout& layout)
        : stored_(input, std::move(prefix), layout),
          order_(layout.topDown ? RowOrder::TopFirst : RowOrder::BottomFirst),
          format_(layout.format.normalized()) {}
    const PictureFormat& format() const override { return format_; }
    RowOrder order() const override { return order_; }
    void readRows(std::uint8_t* first, std::size_t count) override {
        stored_.readBlock(first, count);
    }

  private:
    StoredRows stored_;
    RowOrder order_;
    PictureFormat format_;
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
        input.sizeHint() >= layout->rowsEnd())
        return std::make_unique<StoredBmpRows>(input, std::move(prefix), *layout);
    return std::make_unique<PictureRows>(readBmpPixels(input, std::move(prefix), *layout));
}

std::unique_ptr<RowSink> makeBmpSink(ByteSink& out) {
    return std::make_unique<BmpSink>(out);
}

}  // namespace velmiro
