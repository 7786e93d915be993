// SPDX-License-Identifier: MIT
#pragma once

// Where an output's format comes from, decided here alone, in this order:
//  1. --format, for every output;
//  2. the name of the one output file, by its extension (a name that tells none is refused:
//     never a file of one format under another's name);
//  3. the input's own format, known once it is open: for a stream (standard output, a FIFO, a
//     device), a descriptor by its name (/dev/stdout, /dev/fd/N) and a folder run's outputs,
//     which keep their input's name.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "formats/registry/registry.h"

namespace velmiro::cli {

// An output's format as far as it is known before its input is read.
class OutputFormat {
  public:
    // The one output of a command line; throws UsageError for a file whose name tells no
    // format, where none is asked for.
    static OutputFormat ofOutput(const Options& options, const std::string& output);
    // Every output of a folder run.
    static OutputFormat ofFolder(const Options& options) { return OutputFormat(options.format); }

    // The format, once the input's is known.
    FileFormat forInput(FileFormat input) const { return known_.value_or(input); }
    // An input's name in the output folder: its own, with the extension of the format asked
    // for.
    std::filesystem::path nameInFolder(const std::string& input) const;

  private:
    explicit OutputFormat(std::optional<FileFormat> known) : known_(known) {}
    std::optional<FileFormat> known_;  // none: the input's
};

// Whether `output` is standard output, or a name that leads to a device, FIFO or socket
// (/dev/stdout among them): written as it comes, once, in the input's format.
bool isStream(const std::string& output);

// Two inputs of the same name would overwrite each other's result in the folder: the first
// pair found.
std::optional<std::pair<std::string, std::string>> sameOutputName(
    const std::vector<std::string>& inputs, const OutputFormat& format);

}  // namespace velmiro::cli
