// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/method.h"
#include "formats/registry/registry.h"
#include "pipeline/streamed_conversion.h"

namespace velmiro::cli {

struct Options {
    Method method = Method::TwoColourAverage;  // as the window opens
    int percent = 50;
    std::optional<int> percentAsGiven;  // a percentage given outside 0..100, before limiting
    int times = 1;
    std::optional<int> depth;                // 24 or 32: the output's depth whatever the input's
    int sampleBits = 0;                      // --depth 36: 12, HEIF and AVIF samples' bits
    std::optional<std::string> folder;       // folder mode: every operand is an input
    std::optional<int> jobs;                 // files converted at once in folder mode; none:
                                             // every processor
    std::optional<FileFormat> format;        // --format: the output's, whatever its name
    int quality = 0;                         // lossy outputs, 1..100; 0 for the format's default
    bool lossless = false;                   // WebP output without loss
    std::optional<ChromaSampling> sampling;  // JPEG output's; else the input's or the quality's
    bool noClobber = false;                  // an existing output is left alone
    bool skipExisting = false;               // ... in silence, as done: an output is whole
    bool totals = false;                     // a line of how many converted, skipped, failed
    std::optional<std::string> filesFrom;    // a file of input names ("-": standard input)
    bool nullSeparated = false;              // ... separated by NUL bytes, else by new lines
    bool verbose = false;                    // a line for each file converted
    bool quiet = false;                      // errors alone: no progress line, no notices
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
    bool listFormats = false;  // --list-formats: what this installation reads and writes

    // What the pipeline does to each picture.
    ConversionSettings conversion() const { return {method, percent, times, depth}; }
};

// A command line that can't be run; the message is the one-line reason.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError, or velmiro::Error for a percentage or count that isn't an integer.
Options parseOptions(const std::vector<std::string>& arguments);

extern const char kUsage[];
// What a usage error prints after its one line.
extern const char kTryHelp[];

}  // namespace velmiro::cli
