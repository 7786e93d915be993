// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/large_buffer.h"
#include "convert/method.h"
#include "formats/raster/raster.h"

namespace velmiro {

class BandWriter;
struct PictureBands;

// When bands are written by a thread of their own while the next is read and converted: for
// every output (one whose writes may wait on a slow reader, such as a pipe), or where the sink
// says its encoding takes long. A write into a file that only copies into the system's cache
// is slowed down by a thread.
enum class WriterThread { ForSlowEncoders, Always, Never };

// What is done to every picture: the method and percentage applied `times` times in turn, and
// the depth written where one is asked for (24 or 32 bits).
struct ConversionSettings {
    Method method = Method::TwoColourAverage;
    int percent = 50;
    int times = 1;
    std::optional<int> depth;
};

// Converts pictures a band of rows at a time, from any source into any sink: each band is
// read, converted while it is in the cache, put in the layout the output holds, and written.
// The buffers are kept from file to file, so memory stays the same whatever the picture's size.
class StreamedConversion {
  public:
    StreamedConversion();
    StreamedConversion(const StreamedConversion&) = delete;
    StreamedConversion& operator=(const StreamedConversion&) = delete;
    ~StreamedConversion();

    // When bands are written by a thread of their own (one for every file this converts).
    void setWriterThread(WriterThread when) { writerThread_ = when; }
    // Whether a file of palette pictures written into its own format keeps its compressed data,
    // its colour tables alone converted (the default), or is decoded and encoded again (to
    // compare the two).
    void setPaletteCopies(bool copies) { paletteCopies_ = copies; }

    // Converts every picture of `source` into `sink`, rows in the order the sink takes them:
    // a source that can't give them so is read whole first. A file of palette pictures whose
    // sink is of its own format, at no other depth, is copied with its colour tables
    // converted. The first picture carries the source's metadata, its EXIF thumbnail converted
    // too. Errors reading the source are thrown as ReadFailure.
    void run(RowSource& source, RowSink& sink, const ConversionSettings& settings);
    // The same, carrying `metadata` in place of the source's.
    void run(RowSource& source, RowSink& sink, const ConversionSettings& settings,
             const Metadata& metadata);

  private:
    bool copyWithColours(RowSource& source, RowSink& sink, const ConversionSettings& options,
                         const Metadata& metadata);
    void writeHere(RowSource& source, RowSink& sink, const PictureBands& picture,
                   const ConversionSettings& options);
    void writeOnAThread(RowSource& source, RowSink& sink, const PictureBands& picture,
                        const ConversionSettings& options);

    ByteBuffer bands_;
    WriterThread writerThread_ = WriterThread::ForSlowEncoders;
    bool paletteCopies_ = true;
    std::unique_ptr<BandWriter> writer_;  // made at the first file that needs it
};

// An error reading the input, raised while the output is being written.
class ReadFailure : public std::exception {
  public:
    explicit ReadFailure(Error error) : error_(std::move(error)) {}
    const Error& error() const { return error_; }
    const char* what() const noexcept override { return error_.what(); }

  private:
    Error error_;
};

}  // namespace velmiro
