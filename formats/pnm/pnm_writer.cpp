// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/pnm/pnm_rows.h"
#include "formats/raster/row_layouts.h"
#include "formats/raster/sample_order.h"

namespace velmiro {
namespace {

// Each begin() writes a new header after whatever came before, so the pictures follow one another
// in one stream; finish() has nothing to close.
class PnmSink : public RowSink {
  public:
    PnmSink(ByteSink& out, PnmKind kind) : out_(out), kind_(kind) {}

    // Pixels as 8- or 16-bit samples; opacity in PAM alone.
    PictureFormat accepted(const PictureFormat& format) const override {
        return asColourSamples(format, kind_ != PnmKind::Bitmap, kind_ == PnmKind::Arbitrary);
    }

    // A PNM file holds pixels alone.
    Metadata leftOut(const Metadata& metadata) const override { return metadata; }
    bool holdsManyPictures() const override { return true; }

    void begin(const PictureFormat& format, const Metadata&, const FrameTiming&) override {
        // Kept for writeRows(), which takes each row's stride, width and sample size from it.
        format_ = format;
        const bool wide = format.hasWideSamples();
        const std::string size = std::to_string(format.width) + " " + std::to_string(format.height);
        std::string header;
        switch (kind_) {
            case PnmKind::Bitmap:
                // PBM has no maximum value: its samples are bits.
                header = "P4\n" + size + "\n";
                break;
            case PnmKind::Greymap:
                // The maximum value follows the sample width alone: 16-bit rows say 65535 whatever
                // levels they use.
                header = "P5\n" + size + "\n" + (wide ? "65535" : "255") + "\n";
                break;
            case PnmKind::Pixmap:
                header = "P6\n" + size + "\n" + (wide ? "65535" : "255") + "\n";
                break;
            case PnmKind::Arbitrary:
                // PAM's depth counts samples a pixel: 3 for colour, 4 with opacity, which TUPLTYPE
                // names.
                header = "P7\nWIDTH " + std::to_string(format.width) + "\nHEIGHT " +
                         std::to_string(format.height) + "\nDEPTH " +
                         (format.hasAlpha ? "4" : "3") + "\nMAXVAL " + (wide ? "65535" : "255") +
                         "\nTUPLTYPE " + (format.hasAlpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
                break;
        }
        out_.write({reinterpret_cast<const std::uint8_t*>(header.data()), header.size()});
    }

    // A band is written in one piece.
    void writeRows(const std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        // band_ holds this call's rows only, so each call is one write to out_.
        band_.clear();
        for (std::size_t r = 0; r < count; ++r) {
            const std::uint8_t* row = first + r * stride;
            if (format_.hasWideSamples())
                storeWide(reinterpret_cast<const std::uint16_t*>(row));
            else
                store(row);
        }
        out_.write(band_);
    }

    void finish() override {}

  private:
    // 8-bit samples red first; one sample of a grey, one bit of black or white.
    void store(const std::uint8_t* row) {
        const std::size_t step = format_.samplesPerPixel();
        const auto width = std::size_t(format_.width);
        const std::size_t at = band_.size();
        // Colour outputs keep every sample, 3 or 4 a pixel; only red and blue trade places.
        if (kind_ == PnmKind::Pixmap || kind_ == PnmKind::Arbitrary) {
            band_.resize(at + width * step);
            return swapRedAndBlue(row, band_.data() + at, width, step);
        }
        // The bits start at zero, which is white. A width of 10 takes 2 bytes, the last 6 bits
        // being padding.
        if (kind_ == PnmKind::Bitmap) band_.resize(at + (width + 7) / 8, 0);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * step;
            if (kind_ == PnmKind::Bitmap) {
                // Only pure black or pure white passes; any other pixel throws rather than be
                // rounded.
                if (!isGrey(p[0], p[1], p[2]) || (p[0] != 0 && p[0] != 255))
                    throw Error(Problem::ColoursNotHeld, {}, 0, {2});
                // Black sets a bit, highest first: x = 10 sets 0x20 of byte 1.
                if (p[0] == 0) band_[at + x / 8] |= std::uint8_t(0x80 >> (x % 8));
            } else {
                if (!isGrey(p[0], p[1], p[2])) throw Error(Problem::ColoursNotHeld, {}, 0, {1});
                // A grey pixel's three equal samples become one byte.
                band_.push_back(p[0]);
            }
        }
    }

    // 16-bit samples, big-endian as PNM keeps them.
    void storeWide(const std::uint16_t* row) {
        const std::size_t step = format_.samplesPerPixel();
        auto put = [&](std::uint16_t v) {
            band_.push_back(std::uint8_t(v >> 8));
            band_.push_back(std::uint8_t(v));
        };
        for (std::size_t x = 0; x < std::size_t(format_.width); ++x) {
            const std::uint16_t* p = row + x * step;
            // 16-bit grey keeps one sample, high byte first.
            if (kind_ == PnmKind::Greymap) {
                if (!isGrey(p[0], p[1], p[2])) throw Error(Problem::ColoursNotHeld, {}, 0, {1});
                put(p[0]);
                continue;
            }
            // Red goes first, then green and blue, with alpha last where a pixel has four samples.
            put(p[2]), put(p[1]), put(p[0]);
            if (step == 4) put(p[3]);
        }
    }

    template <typename Sample>
    static bool isGrey(Sample blue, Sample green, Sample red) {
        // A pixel is grey when its three colour samples are equal; alpha is not looked at.
        return blue == green && green == red;
    }

    ByteSink& out_;
    PnmKind kind_;
    PictureFormat format_;
    ByteBuffer band_;  // the rows of a band as the file stores them
};

}  // namespace

std::unique_ptr<RowSink> makePnmSink(ByteSink& out, PnmKind kind) {
    return std::make_unique<PnmSink>(out, kind);
}

}  // namespace velmiro
