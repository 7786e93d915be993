// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "bmp/bmp_reader.h"
#include "cli/options.h"

namespace velmiro::cli {

// Converts a file a band of rows at a time in one buffer, reused from file to file, so memory
// stays the same whatever the picture's size. It takes the files whose stored rows are the rows
// written, bottom row first: uncompressed 24-bit, 32-bit with byte channels, and palette
// pictures (whose rows are kept and whose colour table is converted).
class BandWriter;

class StreamedConversion {
  public:
    StreamedConversion();
    StreamedConversion(const StreamedConversion&) = delete;
    StreamedConversion& operator=(const StreamedConversion&) = delete;
    ~StreamedConversion();

    // Whether the opened file, whose headers gave `layout`, can be converted this way: a
    // regular file that holds all its rows (so it can be read again for a save that writes
    // twice, and nothing is written from a file that turns out to be short).
    static bool accepts(const InputFile& input, const BmpLayout& layout, const Options& options);

    // The output's length in bytes.
    static std::size_t outputSize(const BmpLayout& layout);

    // Whether bands are written by a thread of their own (one for every file this converts),
    // for an output whose writes may wait on a slow reader.
    void setWriterThread(bool on) { writerThread_ = on; }

    // Writes the converted file, reading `opened` on from the headers in `prefix`; without
    // it, the file is opened again from `path` (a save's second pass). Read errors are
    // thrown as ReadFailure.
    void write(const std::string& path, InputFile* opened, const ByteBuffer& prefix,
               const BmpLayout& layout, const Options& options, ByteSink& sink);

  private:
    ByteBuffer band_;
    bool writerThread_ = true;
    std::unique_ptr<BandWriter> writer_;  // made at the first file that needs it
};

// An error reading the input, raised while the output is being written.
class ReadFailure : public std::exception {
  public:
    explicit ReadFailure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

}  // namespace velmiro::cli
