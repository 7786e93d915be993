// SPDX-License-Identifier: MIT
#pragma once

#include "cli/convert_command.h"
#include "cli/options.h"
#include "cli/output_format.h"

namespace velmiro::cli {

// Converts the inputs into the folder, up to `jobs` at once; the messages come in the inputs'
// order whatever order the files are finished in. Returns the exit code.
int convertIntoFolder(const Options& options, const OutputFormat& format, Streams streams);

}  // namespace velmiro::cli
