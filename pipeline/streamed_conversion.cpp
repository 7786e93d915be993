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
#include "pipeline/thumbnail.h"

namespace velmiro {
namespace {

// Converts rows held in `format`'s layout; palette rows are left alone (their palette is what
// is converted).
void convertBand(const PictureFormat& format, std::uint8_t* first, std::size_t rows,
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

// Only reading is wrapped: a write error is the output's.
template <typename Read>
void reading(Read read) {
    try {
        read();
    } catch (const Error& e) {
        throw ReadFailure(e);
    }
}

}  // namespace

// How one picture goes through the bands: as read, as converted, as written.
struct PictureBands {
    PictureBands(const PictureFormat& read, const RowSink& sink, const ConversionSettings& options)
        : in(read), converted(read) {
        for (int i = 0; i < options.times; ++i)
            convertColourTable(converted.palette, options.method, options.percent);
        out = sink.accepted(options.depth ? withDepth(converted, *options.depth) : converted);
        // 16-bit samples are converted as they are and rounded after; anything else is
        // converted in the layout it is written in (palette rows: by their palette).
        convertFirst = in.hasWideSamples() && !out.hasWideSamples();
        relayout = !sameLayout(converted, out);
        height = static_cast<std::size_t>(in.height);
        inStride = in.bytesPerRow();
        outStride = out.bytesPerRow();
        rows = std::clamp<std::size_t>(
            bands::kStreamedBytes / std::max({inStride, outStride, std::size_t{1}}), 1,
            std::max<std::size_t>(height, 1));
        // Rows are read into a band of their own where they are then rewritten in another.
        readBytes = relayout ? rows * inStride : 0;
        writtenBytes = rows * (relayout ? outStride : inStride);
    }

    // Reads `count` rows and converts them into band `which` of `bands`; returns where its
    // rows, as written, are.
    std::uint8_t* prepare(RowSource& source, std::uint8_t* bands, int which, std::size_t count,
                          const ConversionSettings& options) const {
        std::uint8_t* written = bands + readBytes + std::size_t(which) * writtenBytes;
        std::uint8_t* read = relayout ? bands : written;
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
    }

    const PictureFormat& in;
    PictureFormat converted;
    PictureFormat out;
    bool convertFirst = false;
    bool relayout = false;
    std::size_t height = 0, inStride = 0, outStride = 0;
    std::size_t rows = 0;  // in a band
    std::size_t readBytes = 0, writtenBytes = 0;
};

namespace {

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
    run(source, sink, options, withConvertedThumbnail(source.metadata(), options));
}

void StreamedConversion::run(RowSource& source, RowSink& sink, const ConversionSettings& options,
                             const Metadata& metadata) {
    if (copyWithColours(source, sink, options, metadata)) return;
    // A source may decode its first picture only when asked what it is.
    reading([&] { (void)source.format(); });
    if (!source.serveIn(sink.order())) {
        std::unique_ptr<HeldRows> held;
        reading([&] { held = HeldRows::readAll(source); });
        held->serveIn(sink.order());
        return run(*held, sink, options, metadata);
    }
    bool first = true;
    do {
        const PictureBands picture(source.format(), sink, options);
        sink.begin(picture.out, first ? metadata : Metadata{}, source.timing());
        first = false;
        const bool wanted =
            writerThread_ == WriterThread::Always ||
            (writerThread_ == WriterThread::ForSlowEncoders && sink.encodesSlowly());
        if (wanted && picture.rows < picture.height && processorCount() > 1)
            writeOnAThread(source, sink, picture, options);
        else
            writeHere(source, sink, picture, options);
    } while ([&] {
        bool more = false;
        reading([&] {
            more = source.nextPicture();
            // A stream's pictures are known one at a time: a second is found only here.
            if (more && !sink.holdsManyPictures()) throw Error(Problem::ManyPicturesNotHeld);
        });
        return more;
    }());
    sink.finish();
}

// A palette file into its own format keeps its pixels' indices: only its tables change, so
// its compressed data is copied as it is. A depth asked for changes the pixels.
bool StreamedConversion::copyWithColours(RowSource& source, RowSink& sink,
                                         const ConversionSettings& options,
                                         const Metadata& metadata) {
    if (!paletteCopies_ || options.depth) return false;
    PaletteFile* file = source.paletteFile();
    if (!file) return false;
    const ColourTableChange change = [&](std::vector<ColourValue>& table) {
        for (int i = 0; i < options.times; ++i)
            convertColourTable(table, options.method, options.percent);
    };
    // The copy reads the input as it writes.
    try {
        return sink.copyWithColours(*file, change, metadata);
    } catch (const PaletteFileReadFailure& e) {
        throw ReadFailure(e.error);
    }
}

void StreamedConversion::writeHere(RowSource& source, RowSink& sink, const PictureBands& picture,
                                   const ConversionSettings& options) {
    bands_.resize(picture.readBytes + picture.writtenBytes);
    for (std::size_t done = 0; done < picture.height; done += picture.rows) {
        const std::size_t count = std::min(picture.rows, picture.height - done);
        sink.writeRows(picture.prepare(source, bands_.data(), 0, count, options), count);
    }
}

void StreamedConversion::writeOnAThread(RowSource& source, RowSink& sink,
                                        const PictureBands& picture,
                                        const ConversionSettings& options) {
    // Two bands take turns: one is written while the next is read and converted.
    bands_.resize(picture.readBytes + 2 * picture.writtenBytes);
    if (!writer_) writer_ = std::make_unique<BandWriter>();
    BandWriter& writer = *writer_;
    RowsAsBytes bytes(sink, picture.outStride);
    writer.begin(bytes);
    // On any failure the sink goes: the band being written is waited for first.
    struct AbandonUnlessFinished {
        BandWriter& writer;
        ~AbandonUnlessFinished() { writer.abandon(); }
    } abandonUnlessFinished{writer};
    int which = 0;
    for (std::size_t done = 0; done < picture.height; done += picture.rows, which ^= 1) {
        const std::size_t count = std::min(picture.rows, picture.height - done);
        writer.waitUntilFree(which);
        writer.write(which, {picture.prepare(source, bands_.data(), which, count, options),
                             count * picture.outStride});
    }
    writer.finish();
}

}  // namespace velmiro
