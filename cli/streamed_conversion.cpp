// SPDX-License-Identifier: MIT
#include "cli/streamed_conversion.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/processors.h"
#include "bmp/bmp_format.h"
#include "bmp/bmp_writer.h"
#include "cli/band_writer.h"
#include "convert/red_cyan.h"

namespace velmiro::cli {
namespace {

// A band small enough to stay in the cache between its read, its conversion and its write.
constexpr std::size_t kBandBytes = std::size_t{1} << 19;

// The format written: the input's, with its colour table converted.
PictureFormat outputFormat(const BmpLayout& layout, const Options& options) {
    // The pixel rows of a palette picture are copied as they are, so its whole conversion, applied
    // `times` times, lives in this table.
    PictureFormat format = layout.format.normalized();
    for (int i = 0; i < options.times; ++i)
        convertColourTable(format.colourTable, options.method, options.percent);
    return format;
}

bool sameLayout(const BmpLayout& a, const BmpLayout& b) {
    // These fields fix where the rows start and how many bytes they take, so a file changed
    // between passes is refused with a read error rather than streamed with the old layout.
    return a.format.width == b.format.width && a.format.height == b.format.height &&
           a.format.bitsPerPixel == b.format.bitsPerPixel && a.storedAsRows == b.storedAsRows &&
           a.topDown == b.topDown && a.pixelDataOffset == b.pixelDataOffset;
}

}  // namespace

StreamedConversion::StreamedConversion() = default;
StreamedConversion::~StreamedConversion() = default;

bool StreamedConversion::accepts(const InputFile& input, const BmpLayout& layout,
                                 const Options& options) {
    // Bottom-up rows, read in order, are the rows written, so the file can go straight through.
    if (!input.isRegularFile() || !layout.storedAsRows || layout.topDown) return false;
    const PictureFormat format = layout.format.normalized();
    const int bits = format.bitsPerPixel;
    const bool byteChannels = bits == 24 || (bits == 32 && format.masks.hasByteChannels());
    // Passes 24-bit, 32-bit with byte channels, and palette depths of 8 bits or fewer; 16-bit, for
    // example, is refused.
    if (!byteChannels && bits > 8) return false;
    // A new depth goes through the whole picture.
    if (options.depth && (bits != *options.depth || !(format.masks == Picture::defaultMasks(bits))))
        return false;
    // A size short of the last row's end is refused, so nothing is written from a truncated file.
    return input.sizeHint() >= layout.rowsEnd();
}

std::size_t StreamedConversion::outputSize(const BmpLayout& layout) {
    const PictureFormat format = layout.format.normalized();
    return encodeBmpHeaders(format).size() + format.pixelBytes();
}

void StreamedConversion::write(const std::string& path, InputFile* opened, const ByteBuffer& prefix,
                               const BmpLayout& layout, const Options& options, ByteSink& sink) {
    // Only reading is wrapped: a write error is the output's.
    auto reading = [](auto read) {
        try {
            read();
        } catch (const Error& e) {
            throw ReadFailure(e.what());
        }
    };
    std::optional<InputFile> reopened;
    std::optional<StoredRows> stored;
    reading([&] {
        // The caller's file is read on from where its headers ended, which are held in `prefix`.
        if (opened) {
            stored.emplace(*opened, prefix, layout);
            return;
        }
        // A second pass reads the file again.
        reopened.emplace(path, InputFile::Accept::AnyFile);
        ByteBuffer again;
        const auto layoutAgain = readBmpLayout(*reopened, again);
        if (!layoutAgain || !sameLayout(*layoutAgain, layout)) throw Error(bmp::kReadErrorMessage);
        stored.emplace(*reopened, std::move(again), layout);
    });

    const PictureFormat format = outputFormat(layout, options);
    const std::size_t stride = format.bytesPerRow();
    const auto height = static_cast<std::size_t>(format.height);
    // A band has at least one row, even when a row exceeds 512 KiB, and no more rows than the
    // picture: a 3000-byte stride gives 524288 / 3000 = 174 rows.
    const std::size_t bandRows = std::min(height, std::max<std::size_t>(1, kBandBytes / stride));
    const std::size_t bandBytes = bandRows * stride;
    auto convertBand = [&](std::uint8_t* band, std::size_t count) {
        reading([&] { stored->readBlock(band, count); });
        if (format.bitsPerPixel <= 8) return;
        // Each repetition converts the band that was already converted again.
        for (int i = 0; i < options.times; ++i)
            convertRows(band, stride, static_cast<std::size_t>(format.width), count,
                        format.bitsPerPixel / 8, options.method, options.percent);
    };

    // The headers go out before any band, built from the converted format.
    sink.write(encodeBmpHeaders(format));
    // One buffer is filled and written in turn when one band holds the whole picture, the thread
    // is off, or there is a single processor.
    if (bandRows == height || !writerThread_ || processorCount() < 2) {
        band_.resize(bandBytes);
        for (std::size_t done = 0; done < height; done += bandRows) {
            const std::size_t count = std::min(bandRows, height - done);
            convertBand(band_.data(), count);
            sink.write({band_.data(), count * stride});
        }
        return;
    }
    // Two bands take turns: one is written while the next is read and converted.
    band_.resize(2 * bandBytes);
    if (!writer_) writer_ = std::make_unique<BandWriter>();
    BandWriter& writer = *writer_;
    writer.begin(sink);
    // On any failure the sink goes: the band being written is waited for first.
    struct AbandonUnlessFinished {
        BandWriter& writer;
        // The destructor runs on every exit from write, a throw from reading or converting
        // included.
        ~AbandonUnlessFinished() { writer.abandon(); }
    } abandonUnlessFinished{writer};
    int which = 0;
    // which flips 0, 1, 0, ... so the bands alternate between the two halves of band_;
    // waitUntilFree keeps a half from being overwritten while the writer still sends it.
    for (std::size_t done = 0; done < height; done += bandRows, which ^= 1) {
        const std::size_t count = std::min(bandRows, height - done);
        std::uint8_t* band = band_.data() + std::size_t(which) * bandBytes;
        writer.waitUntilFree(which);
        convertBand(band, count);
        writer.write(which, {band, count * stride});
    }
    // Reached only once every band has been handed over; the guard's abandon still runs after it.
    writer.finish();
}

}  // namespace velmiro::cli
