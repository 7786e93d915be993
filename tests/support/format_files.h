// SPDX-License-Identifier: MIT
#pragma once

// Pictures written through a format's sink and read back through its source, in memory.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "formats/raster/row_layouts.h"
#include "formats/registry/registry.h"

namespace velmiro::testing {

struct Pages {
    std::vector<PictureFormat> formats;
    std::vector<std::vector<std::uint8_t>> rows;  // each picture's rows, top row first
    std::vector<FrameTiming> timings;
    Metadata metadata;
};

// A layout of rows: 32 bits hold opacity where asked, 8 bits and fewer a full palette (with
// opacities where asked), and every one a resolution.
inline PictureFormat rasterFormat(int width, int height, int bits, bool alpha = false) {
    PictureFormat f;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = bits;
    f.hasAlpha = alpha;
    if (bits == 32) f.masks = alpha ? kAlphaMasks32 : kDefaultMasks32;
    if (bits <= 8) {
        for (int i = 0; i < (1 << bits); ++i) f.palette.push_back(ColourValue(i * 0x010203 + 7));
        if (alpha) f.paletteAlpha = {0, 128, 255, 3};
    }
    f.resolution = {2835, 3780};
    return f;
}

// Rows of random pixels in the format, with zero padding.
inline std::vector<std::uint8_t> randomRows(const PictureFormat& format, std::mt19937& random) {
    std::vector<std::uint8_t> rows(format.pixelBytes(), 0);
    const std::size_t used = pixelBytesPerRow(format.width, format.bitsPerPixel);
    for (int y = 0; y < format.height; ++y)
        for (std::size_t i = 0; i < used; ++i)
            rows[std::size_t(y) * format.bytesPerRow() + i] = static_cast<std::uint8_t>(random());
    return rows;
}

// Settings for a WebP written without loss.
inline WriteSettings lossless() {
    WriteSettings settings;
    settings.lossless = true;
    return settings;
}

inline std::vector<std::uint8_t> encodePages(FileFormat fileFormat, const Pages& pages,
                                             const WriteSettings& settings = {}) {
    VectorSink out;
    const auto sink = makeRowSink(fileFormat, out, settings);
    for (std::size_t p = 0; p < pages.formats.size(); ++p) {
        const PictureFormat format = sink->accepted(pages.formats[p]);
        std::vector<std::uint8_t> rows(format.pixelBytes());
        changeLayout(pages.formats[p], pages.rows[p].data(), format, rows.data(),
                     std::size_t(format.height));
        sink->begin(format, p == 0 ? pages.metadata : Metadata{},
                    p < pages.timings.size() ? pages.timings[p] : FrameTiming{});
        const std::size_t stride = format.bytesPerRow();
        for (int y = 0; y < format.height; ++y) {
            const int row = sink->order() == RowOrder::TopFirst ? y : format.height - 1 - y;
            sink->writeRows(rows.data() + std::size_t(row) * stride, 1);
        }
    }
    sink->finish();
    return std::move(out.bytes());
}

// A file's bytes as an input: a memory file, regular and seekable as a file on disk is.
class MemoryInput {
  public:
    explicit MemoryInput(const std::vector<std::uint8_t>& bytes)
        : fd_(::memfd_create("picture", MFD_CLOEXEC)) {
        if (!bytes.empty() && ::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            throw std::runtime_error("memfd");
        ::lseek(fd_, 0, SEEK_SET);
        input_.emplace(fd_, "picture");
    }
    ~MemoryInput() { ::close(fd_); }
    InputFile& input() { return *input_; }

  private:
    int fd_;
    std::optional<InputFile> input_;
};

inline Pages decodePages(const std::vector<std::uint8_t>& bytes, FileFormat* formatRead = nullptr,
                         const ReadSettings& settings = {}) {
    MemoryInput memory(bytes);
    OpenedSource opened = openRowSource(memory.input(), settings);
    if (formatRead) *formatRead = opened.format;
    RowSource& source = *opened.rows;
    Pages pages;
    pages.metadata = source.metadata();
    do {
        const PictureFormat& format = source.format();
        std::vector<std::uint8_t> rows(format.pixelBytes());
        const std::size_t stride = format.bytesPerRow();
        for (int y = 0; y < format.height; ++y) {
            const int row = source.order() == RowOrder::TopFirst ? y : format.height - 1 - y;
            source.readRows(rows.data() + std::size_t(row) * stride, 1);
        }
        pages.formats.push_back(format);
        pages.rows.push_back(std::move(rows));
        pages.timings.push_back(source.timing());
    } while (source.nextPicture());
    return pages;
}

// Every pixel as 16-bit blue, green, red and opacity: rows of any layout compared by colour.
inline std::vector<std::uint8_t> asWideColour(const PictureFormat& format,
                                              const std::vector<std::uint8_t>& rows) {
    PictureFormat wide = format;
    wide.bitsPerPixel = 64;
    wide.hasAlpha = true;
    wide.palette.clear();
    wide.paletteAlpha.clear();
    wide.masks = {};
    std::vector<std::uint8_t> out(wide.pixelBytes());
    changeLayout(format, rows.data(), wide, out.data(), std::size_t(format.height));
    return out;
}

// A page's pixels as 8-bit red, green and blue, the order reference decodings give.
inline std::vector<std::uint8_t> asRgb(const PictureFormat& format,
                                       const std::vector<std::uint8_t>& rows) {
    const std::vector<std::uint8_t> wide = asWideColour(format, rows);
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i + 8 <= wide.size(); i += 8) {
        std::uint16_t bgra[4];
        std::memcpy(bgra, wide.data() + i, 8);
        for (int c : {2, 1, 0}) rgb.push_back(std::uint8_t((bgra[c] + 128) / 257));
    }
    return rgb;
}

}  // namespace velmiro::testing
