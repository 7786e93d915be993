// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "cli/convert_command.h"
#include "cli/options.h"
#include "cli/output_format.h"
#include "formats/registry/registry.h"
#include "pipeline/streamed_conversion.h"

namespace velmiro::cli {

inline constexpr char kProgram[] = "velmiro-convert";

// Converts files one at a time, keeping its buffers from one to the next.
class FileConverter {
  public:
    FileConverter(const Options& options, const Streams& streams)
        : options_(options), inputFd_(streams.input), outputFd_(streams.output) {}

    // What a file converted onto itself gets: read whole before anything is written, or, in
    // folder mode, refused.
    enum class OntoItself { ReadWhole, Refuse };

    // Converts one file into `output`, in the format decided for it; returns the message of a
    // failure.
    std::optional<std::string> convert(const std::string& input, const std::string& output,
                                       const OutputFormat& format,
                                       OntoItself ontoItself = OntoItself::ReadWhole);

    // A message as it is printed: the program's name first, one line.
    static std::string message(const std::string& text);

    // Whether the file last converted was left as it was: its output exists (--skip-existing).
    bool skipped() const { return skipped_; }

    // What there is to say of the file last converted (--verbose's line, and what its output
    // couldn't hold): taken once.
    std::optional<std::string> takeReport() { return std::exchange(report_, std::nullopt); }

    // The processors are shared by `jobs` converters at once, each converting a file: with
    // more than one, files keep the processors busy, and each file is read, converted and
    // encoded on one thread, its encoder's share of the processors at most.
    void shareProcessors(std::size_t jobs);

  private:
    struct Job;
    // Opens the input and decides the output's format; returns the message of a refusal.
    std::optional<std::string> open(Job& job, const OutputFormat& format, OntoItself ontoItself);
    void write(Job& job);
    void rewind(Job& job);
    void report(const Job& job, std::chrono::duration<double> took);
    void tellWhatWasLeftOut(const Job& job);

    // An output that exists needs no conversion: it was renamed into place whole.
    bool skipsExisting(const std::string& output);

    std::optional<std::string> report_;
    bool skipped_ = false;
    const Options& options_;
    int inputFd_;
    int outputFd_;
    unsigned encoderThreads_ = 0;  // the decoders' and encoders'; 0: every processor
    bool oneOfMany_ = false;
    StreamedConversion streamed_;
};

}  // namespace velmiro::cli
