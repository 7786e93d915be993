// SPDX-License-Identifier: MIT
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/band_sizes.h"
#include "base/error.h"
#include "formats/pnm/pnm_header.h"
#include "formats/pnm/pnm_rows.h"
#include "formats/raster/row_layouts.h"
#include "formats/raster/sample_order.h"

namespace velmiro {
namespace {

using pnm::Header;

class PnmSource : public RowSource {
  public:
    PnmSource(InputFile& input, ByteBuffer prefix) : in_(input, std::move(prefix)) {
        if (in_.get() != 'P') throw Error(Problem::InvalidPicture);
        start(pnm::readHeader(in_));
    }

    const PictureFormat& format() const override { return format_; }
    // A stream's pictures are known one at a time.
    int pictureCount() const override { return 0; }

    bool nextPicture() override {
        // Blanks may part one picture from the next.
        while (in_.peek() == ' ' || in_.peek() == '\t' || in_.peek() == '\n' || in_.peek() == '\r')
            in_.get();
        if (in_.peek() < 0) return false;
        if (in_.get() != 'P') throw Error(Problem::InvalidPicture);
        start(pnm::readHeader(in_));
        return true;
    }

    // A raw picture's rows are read many at a time, as many as half a megabyte holds (so that
    // they are still cached when they are put in the rows' layout), and no more than the
    // rows asked for: on a pipe the next picture's bytes stay in the stream.
    void readRows(std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        const std::size_t storedBytes = storedBytes_;
        const std::size_t used = pixelBytesPerRow(format_.width, format_.bitsPerPixel);
        const std::size_t piece =
            header_.plain() ? 1 : std::max<std::size_t>(1, bands::kStreamedBytes / storedBytes);
        for (std::size_t done = 0; done < count;) {
            const std::size_t rows = std::min(piece, count - done);
            band_.resize(storedBytes * rows);
            if (header_.plain())
                readPlainRow(band_.data());
            else if (in_.read(band_.data(), band_.size()) != band_.size())
                throw Error(Problem::ReadError);
            for (std::size_t r = 0; r < rows; ++r, ++done) {
                std::uint8_t* row = first + done * stride;
                toRow(band_.data() + r * storedBytes, row);
                std::memset(row + used, 0, stride - used);
            }
        }
    }

  private:
    void start(const Header& header) {
        header_ = header;
        const bool wide = header.maxval > 255;
        const bool alpha = header.depth == 2 || header.depth == 4;
        colour_ = header.depth >= 3;
        format_ = {};
        format_.width = header.width;
        format_.height = header.height;
        if (header.bits()) {
            // A set bit is black.
            format_.bitsPerPixel = 1;
            format_.palette = {colourValue(255, 255, 255), colourValue(0, 0, 0)};
        } else if (!wide && !alpha && !colour_) {
            // Grey levels are a palette of as many entries.
            format_.bitsPerPixel = 8;
            for (int v = 0; v <= header.maxval; ++v) {
                const std::uint32_t level = scaled(std::uint32_t(v), 255);
                format_.palette.push_back(colourValue(level, level, level));
            }
        } else {
            format_.bitsPerPixel = (wide ? 16 : 8) * (alpha ? 4 : 3);
            format_.hasAlpha = alpha;
            if (format_.bitsPerPixel == 32) format_.masks = kAlphaMasks32;
        }
        const std::size_t samples = std::size_t(header.width) * std::size_t(header.depth);
        storedBytes_ =
            (header.bits() ? (std::size_t(header.width) + 7) / 8 : samples * (wide ? 2 : 1));
    }

    // A sample of 0..maxval as a level of 0..top.
    std::uint32_t scaled(std::uint32_t v, std::uint32_t top) const {
        const auto maxval = std::uint32_t(header_.maxval);
        return maxval == top ? v : (v * top + maxval / 2) / maxval;
    }

    // A plain picture's samples as decimal numbers (PBM's as single digits, blanks or not),
    // stored here as a raw picture's are.
    void readPlainRow(std::uint8_t* stored) {
        if (header_.bits()) {
            std::memset(stored, 0, storedBytes_);
            for (int x = 0; x < header_.width; ++x)
                if (plainSample(1)) stored[std::size_t(x) / 8] |= 0x80 >> (x % 8);
            return;
        }
        const bool wide = header_.maxval > 255;
        const std::size_t samples = std::size_t(header_.width) * std::size_t(header_.depth);
        for (std::size_t i = 0; i < samples; ++i) {
            const int v = plainSample(header_.maxval);
            if (wide)
                stored[2 * i] = std::uint8_t(v >> 8), stored[2 * i + 1] = std::uint8_t(v);
            else
                stored[i] = std::uint8_t(v);
        }
    }

    int plainSample(int largest) {
        for (;;) {
            const int c = in_.peek();
            if (c == '#') {
                while (in_.peek() >= 0 && in_.peek() != '\n') in_.get();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                in_.get();
            } else {
                break;
            }
        }
        if (in_.peek() < 0) throw Error(Problem::ReadError);
        int value = 0, digits = 0;
        while (in_.peek() >= '0' && in_.peek() <= '9') {
            value = value * 10 + (in_.get() - '0');
            ++digits;
            if (value > largest) throw Error(Problem::InvalidPicture);
            if (header_.bits()) break;  // one digit a pixel
        }
        if (digits == 0) throw Error(Problem::InvalidPicture);
        return value;
    }

    // The stored samples (red first, 16-bit ones big-endian) in the row's layout.
    void toRow(const std::uint8_t* stored, std::uint8_t* row) const {
        const std::size_t depth = std::size_t(header_.depth);
        const std::size_t out = format_.samplesPerPixel();
        const bool wide = format_.hasWideSamples();
        // Bits, and bytes of 0..255, are what the row holds, with nothing to check.
        if (header_.bits() || (header_.maxval == 255 && format_.isIndexed()))
            return (void)std::memcpy(row, stored, storedBytes_);
        if (header_.maxval == 255 && colour_ && depth == out)
            return swapRedAndBlue(stored, row, std::size_t(header_.width), depth);
        if (format_.isIndexed()) {
            for (int x = 0; x < header_.width; ++x) {
                if (stored[std::size_t(x)] > header_.maxval) throw Error(Problem::InvalidPicture);
                row[x] = stored[std::size_t(x)];
            }
            return;
        }
        auto sample = [&](std::size_t i) -> std::uint32_t {
            const std::uint32_t v =
                wide ? std::uint32_t(stored[2 * i]) << 8 | stored[2 * i + 1] : stored[i];
            if (v > std::uint32_t(header_.maxval)) throw Error(Problem::InvalidPicture);
            return scaled(v, wide ? 65535 : 255);
        };
        auto* wideRow = reinterpret_cast<std::uint16_t*>(row);
        for (std::size_t x = 0; x < std::size_t(header_.width); ++x) {
            const std::size_t in = x * depth;
            std::uint32_t bgra[4];
            if (colour_) {
                bgra[0] = sample(in + 2), bgra[1] = sample(in + 1), bgra[2] = sample(in);
            } else {
                bgra[0] = bgra[1] = bgra[2] = sample(in);
            }
            if (out == 4) bgra[3] = sample(in + depth - 1);
            for (std::size_t c = 0; c < out; ++c) {
                if (wide)
                    wideRow[x * out + c] = std::uint16_t(bgra[c]);
                else
                    row[x * out + c] = std::uint8_t(bgra[c]);
            }
        }
    }

    pnm::Reader in_;
    Header header_;
    PictureFormat format_;
    bool colour_ = false;
    std::size_t storedBytes_ = 0;  // a row's as the file stores it
    ByteBuffer band_;              // the rows of a band as the file stores them
};

}  // namespace

std::unique_ptr<RowSource> openPnmRows(InputFile& input, ByteBuffer prefix) {
    return std::make_unique<PnmSource>(input, std::move(prefix));
}

}  // namespace velmiro
