// SPDX-License-Identifier: MIT
#include "pipeline/streamed_conversion.h"

#include <algorithm>
#include <vector>

#include "base/band_sizes.h"
#include "base/error.h"
#include "base/processors.h"
#include "convert/other_rows.h"
#include "convert/red_cyan.h"
#include "formats/raster/held_rows.h"
#include "formats/raster/row_layouts.h"
#include "pipeline/band_writer.h"

namespace velmiro {
namespace {

// Converts rows held in `format`'s layout; palette rows are left alone (their palette is what
// is converted).
void convertBand(const RasterFormat& format, std::uint8_t* first, std::size_t rows,
                 const ConversionSettings& options) {
    const std::size_t stride = format.bytesPerRow();
    const auto width = static_cast<std::size_t>(format.width);
    if (format.isIndexed()) return;
    for (int i = 0; i < options.times; ++i) {
        if (format.hasByteSamples())
            convertRows(first, stride, width, rows, format.bitsPerPixel / 8, options.method,
                        options.percent);
        else if (format.hasWideSamples())
            convertWideRows(first, stride, width, rows, format.samplesPerPixel(), options.method,
                            options.percent);
        else
            convertMaskedRows(first, stride, width, rows, format.bitsPerPixel,
                              format.masks == ChannelMasks{}
                                  ? Picture::defaultMasks(format.bitsPerPixel)
                                  : format.masks,
                              options.method, options.percent);
    }
}

// Rows passed on to a row sink as the bytes of whole rows, for the band writer.
class RowsAsBytes : public ByteSink {
  public:
    RowsAsBytes(RowSink& sink, std::size_t stride) : sink_(sink), stride_(stride) {}
    void write(std::span<const std::uint8_t> bytes) override {
        sink_.writeRows(bytes.data(), bytes.size() / stride_);
    }

  private:
    RowSink& sink_;
    std::size_t stride_;
};

}  // namespace

StreamedConversion::StreamedConversion() = default;
StreamedConversion::~StreamedConversion() = default;

void StreamedConversion::run(RowSource& source, RowSink& sink, const ConversionSettings& options) {
    // Only reading is wrapped: a write error is the output's.
    auto reading = [](auto read) {
        try {
            read();
        } catch (const Error& e) {
            throw ReadFailure(e);
        }
    };
    if (!source.serveIn(sink.order())) {
        std::unique_ptr<HeldRows> held;
        reading([&] { held = HeldRows::readAll(source); });
        held->serveIn(sink.order());
        return run(*held, sink, options);
    }
    bool first = true;
    do {
        const RasterFormat& in = source.format();
        RasterFormat converted = in;
        for (int i = 0; i < options.times; ++i)
            convertColourTable(converted.palette, options.method, options.percent);
        const RasterFormat out =
            sink.accepted(options.depth ? withDepth(converted, *options.depth) : converted);
        // 16-bit samples are converted as they are and rounded after; anything else is
        // converted in the layout it is written in (palette rows: by their palette).
        const bool convertFirst = in.hasWideSamples() && !out.hasWideSamples();
        const bool relayout = !sameLayout(converted, out);
        sink.begin(out, first ? source.metadata() : Metadata{}, source.timing());
        first = false;

        const auto height = static_cast<std::size_t>(in.height);
        const std::size_t inStride = in.bytesPerRow(), outStride = out.bytesPerRow();
        const std::size_t bandRows = std::clamp<std::size_t>(
            bands::kStreamedBytes / std::max({inStride, outStride, std::size_t{1}}), 1,
            std::max<std::size_t>(height, 1));
        // Rows are read into a band of their own where they are then rewritten in another.
        const std::size_t readBytes = relayout ? bandRows * inStride : 0;
        const std::size_t writtenBytes = bandRows * (relayout ? outStride : inStride);
        const bool wanted = writerThread_ == WriterThread::Always || sink.encodesSlowly();
        const bool threaded = wanted && bandRows < height && processorCount() > 1;
        bands_.resize(readBytes + (threaded ? 2 : 1) * writtenBytes);

        // Fills the band and returns where its rows, as written, are.
        auto prepare = [&](int which, std::size_t count) -> std::uint8_t* {
            std::uint8_t* written = bands_.data() + readBytes + std::size_t(which) * writtenBytes;
            std::uint8_t* read = relayout ? bands_.data() : written;
            reading([&] { source.readRows(read, count); });
            if (in.isIndexed()) {
                if (relayout) changeLayout(converted, read, out, written, count);
            } else if (convertFirst) {
                convertBand(in, read, count, options);
                changeLayout(in, read, out, written, count);
            } else {
                if (relayout) changeLayout(in, read, out, written, count);
                convertBand(out, written, count, options);
            }
            return written;
        };

        if (!threaded) {
            for (std::size_t done = 0; done < height; done += bandRows) {
                const std::size_t count = std::min(bandRows, height - done);
                sink.writeRows(prepare(0, count), count);
            }
        } else {
            // Two bands take turns: one is written while the next is read and converted.
            if (!writer_) writer_ = std::make_unique<BandWriter>();
            BandWriter& writer = *writer_;
            RowsAsBytes bytes(sink, outStride);
            writer.begin(bytes);
            // On any failure the sink goes: the band being written is waited for first.
            struct AbandonUnlessFinished {
                BandWriter& writer;
                ~AbandonUnlessFinished() { writer.abandon(); }
            } abandonUnlessFinished{writer};
            int which = 0;
            for (std::size_t done = 0; done < height; done += bandRows, which ^= 1) {
                const std::size_t count = std::min(bandRows, height - done);
                writer.waitUntilFree(which);
                writer.write(which, {prepare(which, count), count * outStride});
            }
            writer.finish();
        }
    } while ([&] {
        bool more = false;
        reading([&] { more = source.nextPicture(); });
        return more;
    }());
    sink.finish();
}

}  // namespace velmiro
